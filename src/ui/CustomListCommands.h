// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <functional>

class DialogHooks;
class ResultsModel;

// File > Save Custom List: the rows' captions in list order. Gives true
// when a file was written; fails when it cannot be.
Result<bool> saveCustomList(const ResultsModel& model, DialogHooks& hooks);

// File > Load Custom List. Sets loadedListCount to the file's Count; tells
// once (information) how many entries were skipped for control characters;
// when entries remain replaces the rows, calls tickCustomList (the window
// ticks its check box, which switches custom-list mode on) and then
// startScan. Gives true when rows were loaded; fails naming the file for
// anything that is no readable list (nothing changes then).
Result<bool> loadCustomList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                            const std::function<void()>& tickCustomList,
                            const std::function<void()>& startScan);

// File > Import Address List: a text file of targets, one a line
// (addresses, ranges, blocks, host names; blank lines and "#" comments
// ignored), read into the list as Load Custom List reads a list file: the
// rows are replaced by the targets' addresses (every one once, host names
// kept as names), tickCustomList and startScan follow, and loadedListCount
// becomes the number of rows. Gives true when rows were loaded; fails
// naming the file or the target it cannot take (nothing changes then); a
// file without a target only says so.
Result<bool> importAddressList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                               const std::function<void()>& tickCustomList,
                               const std::function<void()>& startScan);

// First close step: in custom-list mode with rows that were not loaded as
// they stand (judged by the count alone), asks whether to save them. Fails
// as saveCustomList does.
Result<void> offerSaveCustomListOnClose(bool customListMode, const ResultsModel& model,
                                        int loadedListCount, DialogHooks& hooks);
