#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "SOError.h"
#include "SOFilmBox.h"
#include "SOString.h"

class SODcmFile;
class SOImageObject;

// What an export renders, copied from a session on the UI thread: its films (all of them or
// the current one) with copies of their images and presentation states. Rendering it touches
// nothing of the session, so the session may change or close meanwhile; the keeper holds the
// DICOM objects the copies show.
class OSTREL_EXPORT SOFilmSnapshot {
 public:
  // Progress: (done, total, finished), on the exporting thread; false stops the export.
  using Report = std::function<bool(int done, int total, bool finished)>;

  SOFilmSnapshot();
  ~SOFilmSnapshot();
  SOFilmSnapshot(const SOFilmSnapshot&) = delete;
  SOFilmSnapshot& operator=(const SOFilmSnapshot&) = delete;

  // Adds a film: a copy of filmBox showing copies of its images.
  void AddFilm(const SOFilmBox& filmBox);

  // Fills out's dataset with one 8-bit grey Secondary Capture image, a frame per film
  // (Number of Frames only for an all-films export). Each film's copies are dropped once it is
  // rendered. The pixel data stay in a temporary file without a name that the dataset reads when
  // saved and closes when it goes, so nothing of it outlives the process. False when
  // out is null, the film size gives no pixels, the films are more than one object holds, a film
  // does not render, the file cannot be written or report stops it; why then says which
  // (filmexport codes) and the log has its one line. No report follows a failure.
  bool Export(SODcmFile* out, const char* caption, const Report& report, SOError& why);

  // Removes the frame files that an export cut by the end of its process left with a name (where
  // the temporary folder takes no file without one).
  static void RemoveLeftovers();
  // Tests: a film for which fault answers true (given its index) does not render.
  static void InjectRenderFault(std::function<bool(int film)> fault);

  SOString studyUID;
  SOString title;
  int filmSize = 8;
  int dpi = 300;
  bool allFilms = true;
  std::shared_ptr<void> keeper;

 private:
  struct Film {
    std::unique_ptr<SOFilmBox> box;
    std::vector<std::unique_ptr<SOImageObject>> images;
  };
  std::vector<Film> films_;
};
