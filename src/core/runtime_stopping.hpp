#pragma once
// Whether the runtime an executor belongs to is stopping.
#include <boost/asio/any_io_executor.hpp>

namespace core {

// True once the runtime whose io_context `ex` belongs to has begun to stop. A task destroyed
// with the runtime (suspended when it stopped) runs its locals' destructors while the context
// takes its services apart: they must not signal other tasks then.
bool runtime_stopping(const boost::asio::any_io_executor& ex);

}  // namespace core
