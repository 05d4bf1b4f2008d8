# Links with mold, or else lld, when the compiler can use one: both link the
# agent and the test executables several times faster than the default BFD
# linker, which matters most for the large sanitizer binaries. Without
# either, the compiler's default linker is used.
option(VARLO_FAST_LINKER "Link with mold or lld when available" ON)
if(VARLO_FAST_LINKER AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold VARLO_HAVE_MOLD)
  if(VARLO_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  else()
    check_linker_flag(CXX -fuse-ld=lld VARLO_HAVE_LLD)
    if(VARLO_HAVE_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()
