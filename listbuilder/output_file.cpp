#include "listbuilder/output_file.h"

#include <utility>

#include "platform/dos_types.h"

namespace listbuilder {

namespace {

// Whether the name leads to something that is not a file: a device, a pipe,
// a directory (which the create then refuses, as it always did).
bool LeadsToNoFile(std::string_view name) {
  uint16_t attributes = 0;
  if (platform::GetFileAttributes(name, attributes) != platform::IoOk) return false;
  return (attributes & (platform::AttributeDevice | platform::AttributeDirectory)) != 0;
}

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {}

OutputFile::~OutputFile() {
  text_.reset();  // closed without writing what its buffer still holds
  if (temporary_) (void)platform::EraseFile(written_);
}

uint16_t OutputFile::Rewrite(uint16_t bufferSize) {
  temporary_ = !LeadsToNoFile(name_);
  written_ = temporary_ ? name_ + std::string(TemporarySuffix) : name_;
  text_.emplace();
  text_->Assign(written_);
  return text_->Rewrite(bufferSize);
}

uint16_t OutputFile::Commit() {
  if (text_ && text_->IsOpen()) {
    if (const uint16_t closed = text_->Close()) return closed;
  }
  if (!temporary_) return platform::IoOk;
  if (const uint16_t renamed = platform::RenameFile(written_, name_)) return renamed;
  temporary_ = false;
  return platform::IoOk;
}

}  // namespace listbuilder
