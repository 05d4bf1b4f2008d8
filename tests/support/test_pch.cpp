// The precompiled header's own translation unit (cmake/TestBuild.cmake).
