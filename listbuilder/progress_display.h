// The progress display of the listing walk: a percentage and a bar of 50
// cells under a scale in percent.
//
// Screen (columns and rows from 1):
//   rows 1-2, 4   the screen title (setup_screen.h)
//   rows 15-17    column 15, colour 9: the three scale rows, read downwards
//                 (2 at column 15, 20 .. 80 at columns 24 .. 54, 100 at 64)
//   row 18        column 15, colour 13: 50 empty cells (B0h); a cell at
//                 column 15 + k stands for 2 * (k + 1) percent and is filled
//                 with a full block (DBh) in colour 10
//   row 19        column 22, colour 10: "Percent Complete-Reading ZENTORIX.DAT";
//                 column 61: the percentage
//
// The listing walk calls CountKey before every request for the next key
// (the last one included, which finds none) and UpdateProgress for every key
// obtained. Percent is the integer part of KeysRead / TotalKeys * 100, worked
// out exactly in integers; a cell is drawn whenever it has grown by 2 or more
// since the last cell, so few keys give few cells (3 keys: 33, 66, 100).
//
// Cost per key: the percentage is written only when it changed; otherwise
// the display only puts the cursor back after the percentage, where a
// console message written during the walk then appears, when something moved
// it. The percentage never passes 100: more keys than TotalKeys (records
// another station added during the walk, or a damaged index) keep it at 100
// and the bar at its 50 cells. TotalKeys of 0 (or less) while keys still
// come shows 100 percent: the walk is known to be past its expected end.
//
// On a plain console (not a terminal) positions mean nothing: the display
// writes the title, the label line, one line per 10 percent reached and
// "100%" at the end instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace listbuilder {

constexpr int BarFirstColumn = 15;
constexpr int BarRow = 18;
constexpr int BarCells = 50;
constexpr int PercentColumn = 61;
constexpr int PercentRow = 19;
constexpr uint8_t ScaleColour = 9;
constexpr uint8_t EmptyBarColour = 13;
constexpr uint8_t ProgressColour = 10;
constexpr char EmptyCell = '\xB0';
constexpr char FullCell = '\xDB';
constexpr int32_t PlainReportStep = 10;

class ProgressDisplay {
 public:
  // totalKeys: the number of key 1 entries taken before the walk.
  ProgressDisplay(platform::Console& console, int32_t totalKeys);

  // Clears the screen and draws it; leaves the cursor at column 15, row 18
  // and the colour at 10.
  void DrawProgressScreen(std::string_view configDisplayName);
  void CountKey() { ++KeysRead_; }
  void UpdateProgress();
  // Writes "100%" and, when the percentage stayed below 100, one more cell.
  void FinishProgress();

  int32_t KeysRead() const { return KeysRead_; }
  int32_t Percent() const { return Percent_; }
  int BarColumn() const { return BarColumn_; }

 private:
  int32_t ComputePercent() const;
  void DrawCell();
  void WritePercent();
  void ReportPlain();

  platform::Console& console_;
  const bool plain_;
  int32_t TotalKeys_;
  int32_t KeysRead_ = 0;
  int32_t Percent_ = 0;
  int32_t LastDrawnPercent_ = 0;
  int BarColumn_ = BarFirstColumn;
  int32_t writtenPercent_ = -1;           // the percentage on the screen, -1 before the first
  int percentEndColumn_ = PercentColumn;  // where the cursor stands after it
  int32_t nextPlainReport_ = PlainReportStep;
  int32_t lastPlainReport_ = -1;
};

}  // namespace listbuilder
