// The compiled part of Asio, its TLS and Beast, built once for every program that uses them.
#include "web/net.h"

// clang-format off
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
// clang-format on
