/*
 * Hands out one shared do-nothing sink, made on first use.
 */
#include "net/exam_log_sink.hpp"

namespace net {

std::shared_ptr<ExamLogSink> dropping_exam_log() {
  static const std::shared_ptr<ExamLogSink> sink = std::make_shared<ExamLogSink>();
  return sink;
}

}  // namespace net
