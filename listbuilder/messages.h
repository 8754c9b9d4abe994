// Every message, prompt, screen text and file name that the list builder
// writes or looks for, written once. The texts are used as they stand: blanks
// at either end belong to them.
#pragma once

#include <string_view>

namespace listbuilder {

// ---- File names --------------------------------------------------------------

inline constexpr std::string_view DefaultConfigFileName = "ZENTORIX.CFG";
inline constexpr std::string_view SetupFileName = "MAKEVANT.DAT";
inline constexpr std::string_view AreaFileName = "filearea.dat";
inline constexpr std::string_view FileBlockName = "zentorix";
// An area's header text is AreaHeaderPrefix + the area number + AreaHeaderSuffix.
inline constexpr std::string_view AreaHeaderPrefix = "AREA";
inline constexpr std::string_view AreaHeaderSuffix = ".BBS";

// ---- Screens -------------------------------------------------------------------

// The title banner on rows 1 and 2 of the setup and progress screens.
inline constexpr std::string_view BannerLine1 =
    "                        ZENTORIX File Listing Builder";
inline constexpr std::string_view BannerLine2 =
    "                 a catalogue of every file on the Vantrel BBS";
// The credit line of the initialising screen (column 5, row 1).
inline constexpr std::string_view CreditLine = "ZENTORIX File Listing Builder for the Vantrel BBS";
inline constexpr std::string_view InitialisingText = "INITIALIZING.......Please wait!";
inline constexpr std::string_view ConfigNameLabel = "Configuration File Name: ";

// Setup screen prompts, one per setting.
inline constexpr std::string_view PromptSetupDataPath = "1. Full Path to MAKEVANT.DAT: ";
inline constexpr std::string_view PromptExcludeAreas = "2. Up to 999 File Area Numbers to Exclude";
inline constexpr std::string_view PromptFreshenArchive =
    "3. Freshen Date, Time, File Size of Compressed File? Y/N: ";
inline constexpr std::string_view PromptCompressorCommand =
    "4. Name of file compression utility program with Full Path";
inline constexpr std::string_view PromptArchiveName =
    "5. Name of Compressed File as listed in ZENTORIX.DAT: ";
inline constexpr std::string_view PromptListingDir = "6. Full Path for Location of .TXT file: ";
inline constexpr std::string_view PromptListingName = "7. Name for Text File: ";
inline constexpr std::string_view PromptEraseListing =
    "8. Erase Text File after compressing? Y/N: ";
inline constexpr std::string_view PromptListingStyle = "9. Single or Double Line Listing S/D: ";
inline constexpr std::string_view ConfirmPrompt =
    "        Press \"C\" to Continue or any other Key to Redo ";
inline constexpr std::string_view ConfirmedText = "       ok...";
// Standard input ended while the setup screen waited for an answer.
inline constexpr std::string_view SetupInputEnded =
    "Setup stopped: no more input. No configuration file was written.";
// The line after the reason why the setup screen has no terminal to ask on.
inline constexpr std::string_view NoSetupTerminalHint =
    "Run zentorix at the terminal without redirecting its output to answer the setup "
    "screen, or name a configuration file that exists. No configuration file was written.";

// Progress screen.
inline constexpr std::string_view ScaleRow1 = "                                                 1";
inline constexpr std::string_view ScaleRow2 = "         2         4         6         8         0";
inline constexpr std::string_view ScaleRow3 = "2        0         0         0         0         0";
inline constexpr std::string_view ProgressLabel = "Percent Complete-Reading ZENTORIX.DAT";
inline constexpr std::string_view PercentSign = "%";
inline constexpr std::string_view FullPercent = "100%";
inline constexpr std::string_view FinishingUp =
    "                          Finishing Up...                   ";

// ---- File errors -------------------------------------------------------------------

// The lines after the run-time error line of a file error: FileLabel and
// the file's name as the run used it; HostPathLabel and the host path it
// led to (NoHostPath when there is none), followed by MissingDirectoryLabel,
// the directory and MissingDirectoryEnd when a directory on the way does
// not exist; and, when the name's drive has no mapping, UnmappedDriveLabel,
// the drive, UnmappedDriveText, the drive's variable, UnmappedDriveEnd and
// the drive again.
inline constexpr std::string_view FileLabel = "File: ";
inline constexpr std::string_view HostPathLabel = "Host path: ";
inline constexpr std::string_view NoHostPath = "none";
inline constexpr std::string_view MissingDirectoryLabel = " (no directory ";
inline constexpr std::string_view MissingDirectoryEnd = ")";
inline constexpr std::string_view UnmappedDriveLabel = "Hint: drive ";
inline constexpr std::string_view UnmappedDriveText = " has no mapping; set ";
inline constexpr std::string_view UnmappedDriveEnd = " to the host directory of drive ";

// ---- Outputs named on the command line --------------------------------------------

// An output that cannot be created: ProgramNameLabel, the option,
// CannotCreateLabel, the name in quotes, IoErrorLabel, the I/O error number, ")".
inline constexpr std::string_view ProgramNameLabel = "zentorix: ";
inline constexpr std::string_view CannotCreateLabel = ": cannot create ";
inline constexpr std::string_view IoErrorLabel = " (I/O error ";

// ---- Engine report -------------------------------------------------------------

inline constexpr std::string_view IsamErrorLabel = "IsamError : ";
inline constexpr std::string_view IsamErrorTrailer = "TRUE";

// ---- Listing -------------------------------------------------------------------

inline constexpr std::string_view PageLabel = "Page: ";
// Header line 2.
inline constexpr std::string_view ListingTitle = "ZENTORIX File Listing";
inline constexpr std::string_view ListingForLabel = "ZENTORIX Listing for ";
inline constexpr std::string_view InOperationLabel = ", in operation since ";
inline constexpr std::string_view CreatedOnLabel = "This list was created on- ";
inline constexpr std::string_view BlankLine = " ";
inline constexpr std::string_view AreaLabel = "            File Area: ";
inline constexpr std::string_view AreaArrow = "--> ";
inline constexpr std::string_view InvalidAreaText = " has an invalid file area!";
inline constexpr std::string_view TotalBytesLabel = "Total Bytes- ";
inline constexpr std::string_view FileCountLabel = "    File Count- ";
inline constexpr std::string_view DownloadsLabel = "DLs: ";
inline constexpr std::string_view LastAccessLabel = "      Last Access:";
inline constexpr std::string_view PMarkSet = " P | ";
inline constexpr std::string_view FMarkSet = " F | ";
inline constexpr std::string_view MarkClear = "   | ";
// A record of the walk that could not be read: RecordNotReadLabel, its
// RefNr, RecordNotReadText, the engine's error number.
inline constexpr std::string_view RecordNotReadLabel = "Record ";
inline constexpr std::string_view RecordNotReadText =
    " could not be read and is not listed. IsamError ";
// A file database whose records do not fit the record buffer:
// RecordTooLongLabel, the declared length, RecordTooLongText.
inline constexpr std::string_view RecordTooLongLabel = "The file database declares records of ";
inline constexpr std::string_view RecordTooLongText =
    " bytes; the list builder reads records of at most 316 bytes. Nothing was listed.";

// The listing's name leads to a device or a directory, which EraseListing
// leaves alone: NotErasedLabel, the name, NotErasedText.
inline constexpr std::string_view NotErasedLabel = "The listing ";
inline constexpr std::string_view NotErasedText = " is not a regular file and was not erased.";

// ---- Freshen step --------------------------------------------------------------

inline constexpr std::string_view CannotLockAll = "Cannot Lock All Open File Blocks! ";
inline constexpr std::string_view LockPreventsFreshen =
    "A LOCK prevents the operation... Cannot Freshen!";
inline constexpr std::string_view CannotPutRec = "Unable to BTPutRec ";
inline constexpr std::string_view OldKeyNotFound = "Old File Date Key Not Found, cannot delete. ";
inline constexpr std::string_view NewKeyNotAdded = "New File Date Key NOT added. ";
// The new key could not be added: the old one stays (or was put back), the
// record's only key 3 entry; or it could not be put back: OldKeyNotPutBack
// and IsamError.
inline constexpr std::string_view OldKeyKept = "Old File Date Key kept.";
inline constexpr std::string_view OldKeyNotPutBack = "Old File Date Key NOT put back. ";
// The reopen of the file database failed: nothing is freshened.
inline constexpr std::string_view CannotReopen = "Cannot open the file database, cannot Freshen! ";
// BTGetRec failed with an error other than a lock: nothing is written.
inline constexpr std::string_view CannotGetRec = "Unable to BTGetRec, cannot Freshen! ";
// BTPutRec failed: key 3 is left describing the record as it still stands.
inline constexpr std::string_view KeysKept = "File Date Key left unchanged.";
// A key 3 entry of the archive's record that did not match the record (left
// by a run that was stopped) was removed, or could not be: StaleKeyKept and
// IsamError.
inline constexpr std::string_view StaleKeyRemoved = "Stale File Date Key removed.";
inline constexpr std::string_view StaleKeyKept = "Stale File Date Key NOT removed. ";

// ---- Compression step ------------------------------------------------------------

// No record named ArchiveName was met: the archive is made in the listing's
// directory. NoArchiveRecordLabel, ArchiveName, NoArchiveRecordText, the
// directory.
inline constexpr std::string_view NoArchiveRecordLabel = "No record for ";
inline constexpr std::string_view NoArchiveRecordText = " in the file database: archive made in ";
// A name of the compression program's command line has no host path:
// NotRunLabel, the name, NotRunText, the DOS error, NotRunTrailer.
inline constexpr std::string_view NotRunLabel = "The compression program was not run: ";
inline constexpr std::string_view NotRunText = " names no place on the host (DOS error ";
inline constexpr std::string_view NotRunTrailer = "). Nothing was compressed or freshened.";
// The compression program could not be started: NotStartedLabel, its path,
// NotStartedText, the DOS error, NotStartedTrailer.
inline constexpr std::string_view NotStartedLabel =
    "The compression program could not be started: ";
inline constexpr std::string_view NotStartedText = " (DOS error ";
inline constexpr std::string_view NotStartedTrailer = "). Nothing was compressed or freshened.";
// It ended with an exit status other than 0: ExitStatusLabel, the status,
// ExitStatusTrailer.
inline constexpr std::string_view ExitStatusLabel =
    "The compression program ended with exit status ";
inline constexpr std::string_view ExitStatusTrailer = ".";

}  // namespace listbuilder
