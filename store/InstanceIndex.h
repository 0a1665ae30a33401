#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "BasicDB.h"

// DB/instances: the study each stored SOP Instance UID lies in, so that a commitment request finds
// its instances with one look instead of opening every study's database. Rows are written before
// the study rows they point at and may outlive them (a deleted series): a row says where to look,
// never that an instance is held.
//
// The index is whole once it was filled from every study database and no write to it has failed
// since; a store that had none, or whose write to it failed, fills it again at its next opening.
// Until it is whole, Find answers false and the caller looks study by study.
class InstanceIndex : public BasicDB {
 public:
  // Rows for the instances of list; a failure leaves the index not whole (logged).
  void Add(const std::string& path, std::span<const InstanceInfo> list);
  // Forgets the rows of a study whose database is gone.
  void RemoveStudy(const std::string& path, const std::string& studyUID);
  // Every row gone, as every study's database is: whole.
  void Clear(const std::string& path);
  // Fills the index from studies (every study database there is), readUIDs giving the instance
  // UIDs of one (false when its database cannot be read: left out, with a line), unless it is
  // whole already; whole when no write failed meanwhile. Stops between studies once stop is set.
  void Fill(const std::string& path, const std::vector<std::string>& studies,
            const std::function<bool(const std::string& studyUID, std::vector<std::string>& uids)>& readUIDs,
            const std::atomic<bool>& stop);
  // The studies in which each of uids may lie (study UID to its UIDs asked for); false while the
  // index is not whole or cannot be read.
  bool Find(const std::string& path, const std::vector<std::string>& uids,
            std::map<std::string, std::vector<std::string>>& studies);

  // Test hook: run by a fill after each study it indexed, outside the index's lock; set while no
  // store is open. Null: none.
  KELVAST_EXPORT static void SetFillStep(std::function<void()> step);

 protected:
  void OnCreate(CppSQLite3DB& db) override;
  void OnUpgrade(CppSQLite3DB&, int, int) override {}

 private:
  // A failed write: not whole, here and at the next opening. Called under lock_.
  void Broken(const char* what);

  std::mutex lock_;  // guards db_, the open path, whole_ and failures_
  bool whole_ = false;
  uint64_t failures_ = 0;  // writes that failed, so a fill under way knows it missed one
};
