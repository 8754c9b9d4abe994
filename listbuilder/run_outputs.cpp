#include "listbuilder/run_outputs.h"

#include "listbuilder/html_catalogue.h"
#include "listbuilder/json_catalogue.h"
#include "listbuilder/listing_writer.h"
#include "listbuilder/program_stops.h"

namespace listbuilder {

namespace {

constexpr uint16_t NamedOutputBufferSize = 32768;

}  // namespace

void RunOutputs::Open(Output& output, std::string_view name) {
  // The configured listing keeps its 10240-byte buffer; the others, often
  // larger, write in bigger blocks.
  const uint16_t buffer = output.Option.empty() ? ListingBufferSize : NamedOutputBufferSize;
  uint16_t result = platform::IoOk;
  if (name == StandardOutputName) {
    output.Standard.Assign({});  // the empty name is standard output
    result = output.Standard.Rewrite(buffer);
  } else {
    output.Named = std::make_unique<OutputFile>(std::string(name));
    result = output.Named->Rewrite(buffer);
  }
  if (result == platform::IoOk) return;
  if (output.Option.empty()) StopOnIoError(result, name);
  StopOnUnwritableOutput(output.Option, name, result);
}

void RunOutputs::Commit() {
  for (const std::unique_ptr<Output>& output : outputs_) {
    if (output->Named) StopOnIoError(output->Named->Commit(), output->Named->Name());
  }
}

void RunOutputs::CreateNamed(const RunOptions& options) {
  const struct {
    const char* Option;
    const std::string& Name;
    Output::Kind Form;
  } named[] = {
      {"--output", options.TextOutput, Output::Kind::Text},
      {"--json", options.JsonOutput, Output::Kind::Json},
      {"--json-lines", options.JsonLinesOutput, Output::Kind::JsonLines},
      {"--html", options.HtmlOutput, Output::Kind::Html},
  };
  for (const auto& n : named) {
    if (n.Name.empty()) continue;
    auto output = std::make_unique<Output>();
    output->Option = n.Option;
    output->Form = n.Form;
    output->Lines = options.Form;
    Open(*output, n.Name);
    outputs_.push_back(std::move(output));
  }
}

void RunOutputs::CreateConfiguredListing(const std::string& path, TextForm form) {
  auto output = std::make_unique<Output>();
  output->Lines = form;
  Open(*output, path);
  outputs_.insert(outputs_.begin(), std::move(output));
}

void RunOutputs::MakeWriter(Output& output) {
  switch (output.Form) {
    case Output::Kind::Text:
      output.Writer = std::make_unique<TextListing>(output.Text(), singleLines_, output.Lines);
      break;
    case Output::Kind::Json:
      output.Writer = MakeJsonCatalogue(output.Text(), JsonLayout::Document);
      break;
    case Output::Kind::JsonLines:
      output.Writer = MakeJsonCatalogue(output.Text(), JsonLayout::Lines);
      break;
    case Output::Kind::Html:
      output.Writer = std::make_unique<HtmlCatalogue>(output.Text());
      break;
  }
}

std::vector<ListingOutput*> RunOutputs::Outputs() {
  std::vector<ListingOutput*> writers;
  for (const std::unique_ptr<Output>& output : outputs_) {
    if (output->Writer == nullptr) MakeWriter(*output);
    if (output->Writer != nullptr) writers.push_back(output->Writer.get());
  }
  return writers;
}

}  // namespace listbuilder
