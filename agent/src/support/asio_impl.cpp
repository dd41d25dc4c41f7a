// The one place where Asio, its TLS layer and Beast are compiled; every other
// file sees only their declarations (separate compilation keeps builds fast).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
