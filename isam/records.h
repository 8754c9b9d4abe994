// Data records: BTRecordLength, BTGetRec, BTGetRecNoLock and BTPutRec
// (declared in isam/isam.h).
//
// Record RefNr is slot RefNr of the data file (isam/slots.h), SlotSize(0)
// bytes at RefNr * SlotSize(0); slot 0 holds the data header. The first 4
// bytes of a record are the engine's when the record is deleted (the link of
// the free chain); a record layout leaves them to it.
#pragma once

#include "isam/isam.h"
