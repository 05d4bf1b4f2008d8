// The one translation unit that compiles Boost.Asio and Boost.Beast
// (separate compilation mode, defined for every user of the library).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
