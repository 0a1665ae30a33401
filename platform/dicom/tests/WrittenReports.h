#pragma once

// Watches the folders a program writes report documents into, road by road: after each road it
// finds the report files that road wrote, runs dciodvfy on each, and fails the test when a file
// is invalid, when a verified file was written again, or when two files that differ in what a
// reader sees share one SOP Instance UID. Shared by the report editors' road tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SODcmSR.h"
#include "SOUtil.h"
#include "TestSupport.h"

namespace orvanta::test {

class WrittenReports {
 public:
  struct Written {
    std::string road, file, uid;
    bool verified = false;
    bool newUid = false;
    std::string errors;  // dciodvfy's error lines; empty for a valid file
  };

  WrittenReports(std::vector<std::filesystem::path> folders, std::filesystem::path scratch)
      : folders_(std::move(folders)), scratch_(std::move(scratch)) {}

  void Watch(const std::filesystem::path& folder) { folders_.push_back(folder); }

  // One road through an editor: what the user does, and the files it must leave.
  struct Road {
    const char* road;
    std::function<void()> walk;
    int written;  // files the road writes
    bool verified, newUid;
  };

  // Walks the roads in turn, checking after each the files it wrote; stops at a fatal failure.
  void Walk(const std::vector<Road>& roads) {
    for (const Road& road : roads) {
      SCOPED_TRACE(road.road);
      road.walk();
      if (::testing::Test::HasFatalFailure()) return;
      const std::vector<Written> written = After(road.road);
      ASSERT_EQ(int(written.size()), road.written);
      for (const Written& file : written) {
        EXPECT_EQ(file.verified, road.verified) << file.file;
        EXPECT_EQ(file.newUid, road.newUid) << file.file;
      }
    }
  }

  // The report files written since the last call, checked; `road` names them in failures.
  std::vector<Written> After(const std::string& road) {
    std::vector<Written> written;
    std::map<std::string, std::map<std::string, std::string>> contentsByUid;  // uid -> content -> file
    std::set<std::string> uidsBefore = uids_;
    for (const std::filesystem::path& file : ReportFiles()) {
      SODcmSR sr;
      if (!sr.LoadFile(file.c_str(), true)) continue;
      Seen now = Describe(sr, file);
      contentsByUid[now.uid][now.content] = file.string();
      auto before = seen_.find(file.string());
      const bool changed = before == seen_.end() || before->second.stamp != now.stamp;
      if (changed && before != seen_.end() && before->second.verified)
        ADD_FAILURE() << road << ": the verified file " << file << " was written again";
      seen_[file.string()] = now;
      uids_.insert(now.uid);
      if (!changed) continue;
      Written w{road,         file.filename().string(),   now.uid,
                now.verified, !uidsBefore.count(now.uid), Errors(file)};
      EXPECT_EQ(w.errors, "") << road << ": dciodvfy on " << file;
      written.push_back(w);
    }
    for (const auto& [uid, contents] : contentsByUid) {
      if (contents.size() < 2) continue;
      std::string files;
      for (const auto& entry : contents) files += " " + entry.second;
      ADD_FAILURE() << road << ": different documents share the SOP Instance UID " << uid << ":" << files;
    }
    log_.insert(log_.end(), written.begin(), written.end());
    return written;
  }

  // Every file written so far, one line each: road, status, UID new or same, dciodvfy.
  std::string Table() const {
    std::ostringstream out;
    for (const Written& w : log_)
      out << w.road << " | " << (w.verified ? "VERIFIED" : "UNVERIFIED") << " | UID "
          << (w.newUid ? "new" : "same") << " (" << w.uid << ") | dciodvfy "
          << (w.errors.empty() ? "no error" : w.errors) << "\n";
    for (const std::string& warning : warnings_) out << "dciodvfy: " << warning << "\n";
    return out.str();
  }

 private:
  struct Seen {
    std::string uid, content, stamp;
    bool verified = false;
  };

  std::vector<std::filesystem::path> ReportFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const std::filesystem::path& folder : folders_) {
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().string().find(".part") != std::string::npos ||
            !IsPart10(it->path()))
          continue;
        SODcmFile file;
        std::string sopClass;
        if (file.LoadFile(it->path().c_str()) && file.GetDataset()->GetString(0x00080016, sopClass) &&
            sopClass.rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0)
          files.push_back(it->path());
      }
    }
    return files;
  }

  static bool IsPart10(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[132] = {};
    return in.read(head, sizeof head) && std::string(head + 128, 4) == "DICM";
  }

  // What a reader of the report sees, and the file's identity on disk (a rewrite changes it).
  static Seen Describe(const SODcmSR& sr, const std::filesystem::path& file) {
    Seen seen;
    sr.GetDataset()->GetString(0x00080018, seen.uid);
    seen.verified = sr.IsVerified();
    std::ostringstream content;
    for (unsigned long tag : {0x00100010ul, 0x00200013ul, 0x0040A491ul, 0x0040A493ul, 0x00180015ul}) {
      std::string value;
      sr.GetDataset()->GetString(tag, value);
      content << value << "|";
    }
    for (auto get : {&SODcmSR::GetFinding, &SODcmSR::GetConclusion, &SODcmSR::GetAuthorObserverName,
                     &SODcmSR::GetAcquisitionModality, &SODcmSR::GetVerifyingObserverName,
                     &SODcmSR::GetVerifyingOrganization, &SODcmSR::GetVerificationDateTime}) {
      std::wstring value;
      (sr.*get)(value);
      content << SOUtil::W2UTF8Str(value.c_str()) << "|";
    }
    seen.content = content.str();
    struct stat st {};
    ::stat(file.c_str(), &st);
    seen.stamp = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return seen;
  }

  // dciodvfy's errors; its warnings (attributes it does not expect in the IOD, for one) are kept
  // for the table.
  std::string Errors(const std::filesystem::path& file) {
    const std::filesystem::path log = scratch_ / "dciodvfy.txt";
    RunCommand("dciodvfy '" + file.string() + "' > '" + log.string() + "' 2>&1");
    std::string errors, line;
    std::istringstream lines(FileBytes(log));
    while (std::getline(lines, line)) {
      if (line.find("Error") != std::string::npos) errors += line + "\n";
      if (line.find("Warning") != std::string::npos) warnings_.insert(line);
    }
    return errors;
  }

  std::vector<std::filesystem::path> folders_;
  std::filesystem::path scratch_;
  std::map<std::string, Seen> seen_;  // by path
  std::set<std::string> uids_;        // every SOP Instance UID seen in a file
  std::vector<Written> log_;
  std::set<std::string> warnings_;
};

}  // namespace orvanta::test
