#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "KelvastExport.h"

// Files of the store's own naming (<StudyUID>/<%08d_SeriesUID>/<%06d_SOPUID>) that no index row
// and no queue journal names and whose bytes end before their last element: saves cut by a kill,
// which write a new file under its final name. None of them was acknowledged, so none is listed;
// they are removed, with the folders they leave empty.
//
// Kept, whatever else holds: any file a row or a journal entry names (by its place in the layout
// or its stored path), files of other names (a user's), files changed within minAge (a save of a
// store running now, here or in another process, is named by its journal at once after), the
// files of a study whose database cannot be read, any file that loads as DICOM, and any file that
// cannot be opened or read now or is refused for what it holds (kept with a log line). A whole file
// may be a user's: one registered in place keeps its old change time and is named by a journal
// only from its registration on, which may come after the sweep read the journals; and a store
// whose index was lost is indexed again from its files. Nothing is removed when a journal cannot
// be read.
//
// Only series folders changed since a little before the last whole sweep are looked into: torn
// files come with new entries, which change their folder. So a start-up costs a listing of the
// store's study folders and a look at each series folder, plus the rows of the studies changed
// since.
namespace StoreSweep {

// Returns the number of files removed; stops between folders once stop is set.
KELVAST_EXPORT size_t RemoveUnnamedFiles(const std::string& storeFolder, std::chrono::seconds minAge,
                                         const std::atomic<bool>& stop);

}  // namespace StoreSweep
