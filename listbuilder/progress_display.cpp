#include "listbuilder/progress_display.h"

#include <algorithm>
#include <string>

#include "listbuilder/messages.h"
#include "listbuilder/setup_screen.h"

namespace listbuilder {

namespace {

constexpr int ScaleFirstRow = 15;
constexpr int LabelColumn = 22;
constexpr int LastColumn = platform::ScreenColumns;
constexpr int32_t FullPercentValue = 100;

}  // namespace

ProgressDisplay::ProgressDisplay(platform::Console& console, int32_t totalKeys)
    : console_(console), plain_(console.IsPlain()), TotalKeys_(totalKeys) {}

void ProgressDisplay::DrawProgressScreen(std::string_view configDisplayName) {
  DrawScreenTitle(console_, configDisplayName);
  if (plain_) {
    console_.TextColor(ProgressColour);
    console_.WriteLn(ProgressLabel);
    return;
  }
  console_.TextColor(ScaleColour);
  const std::string_view scale[] = {ScaleRow1, ScaleRow2, ScaleRow3};
  for (int i = 0; i < 3; ++i) {
    console_.GotoXY(BarFirstColumn, ScaleFirstRow + i);
    console_.Write(scale[i]);
  }
  console_.TextColor(EmptyBarColour);
  console_.GotoXY(BarFirstColumn, BarRow);
  console_.Write(std::string(BarCells, EmptyCell));
  console_.TextColor(ProgressColour);
  console_.GotoXY(LabelColumn, PercentRow);
  console_.Write(ProgressLabel);
  console_.GotoXY(BarFirstColumn, BarRow);
}

int32_t ProgressDisplay::ComputePercent() const {
  if (TotalKeys_ <= 0) return FullPercentValue;
  const int64_t percent = int64_t{KeysRead_} * FullPercentValue / TotalKeys_;
  return static_cast<int32_t>(std::min<int64_t>(percent, FullPercentValue));
}

void ProgressDisplay::DrawCell() {
  if (BarColumn_ > LastColumn) return;  // beyond the screen
  console_.GotoXY(BarColumn_, BarRow);
  console_.Write(std::string_view(&FullCell, 1));
}

void ProgressDisplay::WritePercent() {
  if (Percent_ != writtenPercent_) {
    std::string text = std::to_string(Percent_);
    text += PercentSign;
    console_.GotoXY(PercentColumn, PercentRow);
    console_.Write(text);
    writtenPercent_ = Percent_;
    percentEndColumn_ = console_.WhereX();
  } else if (console_.WhereX() != percentEndColumn_ || console_.WhereY() != PercentRow) {
    console_.GotoXY(percentEndColumn_, PercentRow);
  }
}

void ProgressDisplay::ReportPlain() {
  if (Percent_ < nextPlainReport_) return;
  std::string text = std::to_string(Percent_);
  text += PercentSign;
  console_.WriteLn(text);
  lastPlainReport_ = Percent_;
  nextPlainReport_ = (Percent_ / PlainReportStep + 1) * PlainReportStep;
}

void ProgressDisplay::UpdateProgress() {
  Percent_ = ComputePercent();
  if (plain_) {
    ReportPlain();
    return;
  }
  WritePercent();
  if (Percent_ - LastDrawnPercent_ >= 2) {
    LastDrawnPercent_ = Percent_;
    DrawCell();
    ++BarColumn_;
  }
}

void ProgressDisplay::FinishProgress() {
  if (plain_) {
    if (lastPlainReport_ < FullPercentValue) console_.WriteLn(FullPercent);
    return;
  }
  console_.GotoXY(PercentColumn, PercentRow);
  console_.Write(FullPercent);
  if (Percent_ < FullPercentValue) DrawCell();
}

}  // namespace listbuilder
