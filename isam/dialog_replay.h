// The replay of a journal left in the dialog file (record layouts in
// isam/dialog_file.h): every before-image is written back through the page
// pool, so the index returns to its state before the change that wrote them.
// Run by the open (an interrupted change) and by a key change that failed.
#pragma once

#include "isam/fileblock.h"

// Writes every before-image of the dialog file back into the index file and
// the headers, then commits the files and resets the dialog file. The
// fileblock's buffered pages are dropped unwritten first. Stops at the table
// marker, at the end of the file, or where an all-zero tail of the file
// begins (a tag of 0 with only zeros behind it, or a record such a tail cuts:
// the part of a journal that never reached the disk); a record cut short at
// the end is not applied. A tag of 0 followed by anything but zeros is
// damage. Pages past the highest SlotCount that the restored headers name
// are cut from the index file.
// Errors: 10430 on a read-only fileblock; 10180 for any other failure (a
// tag that is no record, a record naming a key, page or header the
// fileblock cannot have, a read or write error); the records then stay.
void ReplayDialog(IsamFileBlock* fb);
