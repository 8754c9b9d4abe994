#include "platform/host/interrupt_table.h"

namespace platform {

namespace {

// Where the handlers of the running program live: its code segment.
constexpr uint32_t ProgramCodeSegment = 0x1A2B;
constexpr uint32_t HandlerOffsetBase = 0x0100;
constexpr uint32_t HandlerStride = 0x0010;

// DOS's kernel kept the entries of its own interrupts (20h - 3Fh) in its
// segment, the BIOS the others.
constexpr uint32_t DosSegment = 0x0070;
constexpr uint32_t BiosSegment = 0xF000;
constexpr uint32_t DosOffsetBase = 0x0400;
constexpr uint32_t BiosOffsetBase = 0xE000;
constexpr uint32_t VectorStride = 0x0008;

constexpr FarPtr Far(uint32_t segment, uint32_t offset) {
  return (segment << 16) | offset;
}

FarPtr HandlerAddress(std::size_t index) {
  return Far(ProgramCodeSegment, HandlerOffsetBase + static_cast<uint32_t>(index) * HandlerStride);
}

}  // namespace

InterruptTable::InterruptTable() {
  for (uint32_t n = 0; n < vectors_.size(); ++n) {
    const bool dos = n >= 0x20 && n <= 0x3F;
    vectors_[n] = dos ? Far(DosSegment, DosOffsetBase + n * VectorStride)
                      : Far(BiosSegment, BiosOffsetBase + n * VectorStride);
  }
  vectors_[CriticalErrorVector] = DosCriticalHandlerAddress;
  vectors_[ExpandedMemoryVector] = 0;
}

FarPtr InterruptTable::RegisterHandler(CriticalHandler handler) {
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (handlers_[i] == handler) return HandlerAddress(i);
  }
  handlers_.push_back(handler);
  return HandlerAddress(handlers_.size() - 1);
}

CriticalAction InterruptTable::CallHandler(FarPtr vector, const CriticalError& error) {
  CriticalHandler handler = nullptr;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (HandlerAddress(i) == vector) handler = handlers_[i];
  }
  if (handler == nullptr || depth_ >= MaxHandlerDepth) return CriticalAction::Fail;
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(depth_);
  return handler(error);
}

CriticalAction InterruptTable::Raise(const CriticalError& error, const ExtendedError& extended) {
  lastError_ = extended;
  return CallHandler(vectors_[CriticalErrorVector], error);
}

}  // namespace platform
