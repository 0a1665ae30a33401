/*
 * Owns the imported images in series order and the films that show them, re-dealing the images
 * over the films whenever images, layouts or orientation change. Reflow is the hub: it trims or
 * adds films until they hold every image, gives each film its slice and page numbers, then tells
 * the session callbacks. Selection of films and images, removal with an undo stack of removed
 * DICOM objects, presentation sync within a series, and export through a snapshot all work on the
 * same images_ and filmBoxes_ lists.
 */
#include "SOFilmSession.h"

#include <algorithm>
#include <cstring>

#include "ISODcmObject.h"
#include "SOFilmGeometry.h"
#include "SOImageObject.h"
#include "SOWin32.h"

namespace {

bool SameText(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "") == 0;
}

const char* SeriesOf(SOImageObject* image) {
  ISODcmObject* object = image ? image->GetDcmObject() : nullptr;
  return object ? object->GetSeriesInstanceUID() : "";
}

// Click selection over a list of items with Set/IsSelected: the clicked item is selected; no key
// selects it alone, Control adds it, Shift extends the selection from the nearest selected item
// before it (else up to the last selected item after it).
template <typename Item, typename IsSelected, typename SetSelected>
void Select(const std::vector<Item*>& items, Item* clicked, unsigned keys, IsSelected isSelected,
            SetSelected setSelected) {
  // Control alone only adds the clicked item. With Shift the anchor is the lowest-indexed selected
  // item before the click: with 0 and 2 of items 0..5 selected, a Shift click on 4 selects 0
  // through 4 and clears 5.
  auto at = std::find(items.begin(), items.end(), clicked);
  if (!clicked || at == items.end()) return;
  const size_t c = static_cast<size_t>(at - items.begin());
  setSelected(clicked, true);
  if (!(keys & (MK_SHIFT | MK_CONTROL))) {
    for (Item* item : items)
      if (item != clicked) setSelected(item, false);
    return;
  }
  if (!(keys & MK_SHIFT)) return;
  std::ptrdiff_t before = -1, after = -1;
  for (size_t i = 0; i < c; ++i)
    if (isSelected(items[i])) {
      before = static_cast<std::ptrdiff_t>(i);
      break;
    }
  // Failing that, the anchor is the last selected item after the click; everything from the click
  // to it is selected and everything before the click is cleared.
  for (size_t i = items.size(); i-- > c + 1;)
    if (isSelected(items[i])) {
      after = static_cast<std::ptrdiff_t>(i);
      break;
    }
  if (before >= 0) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i >= static_cast<size_t>(before) && i <= c) setSelected(items[i], true);
      if (i > c) setSelected(items[i], false);
    }
  } else if (after >= 0) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i < c) setSelected(items[i], false);
      if (i >= c && i <= static_cast<size_t>(after)) setSelected(items[i], true);
    }
  }
}

}  // namespace

SOFilmSession::SOFilmSession() {
  Reflow();
}

// Films go first because they hold raw pointers to the images destroyed next.
SOFilmSession::~SOFilmSession() {
  filmBoxes_.clear();
  images_.clear();
}

bool SOFilmSession::SetCopies(int copies) {
  if (copies < 1) return false;
  copies_ = copies;
  return true;
}

int SOFilmSession::GetFilmBoxCount() {
  return static_cast<int>(filmBoxes_.size());
}

ISOFilmBox* SOFilmSession::GetFilmBox(int index) {
  return index >= 0 && index < GetFilmBoxCount() ? filmBoxes_[index].get() : nullptr;
}

ISOFilmBox* SOFilmSession::GetCurrentFilmBox() {
  return GetFilmBox(current_);
}

int SOFilmSession::GetImageBoxCount() {
  int count = 0;
  for (auto& box : filmBoxes_) count += box->GetImageBoxCount();
  return count;
}

// Indexes cells across all films in order: with films of 4 and 6 cells, index 5 is cell 1 of the
// second film.
ISOImageBox* SOFilmSession::GetImageBox(int index) {
  if (index < 0) return nullptr;
  for (auto& box : filmBoxes_) {
    if (index < box->GetImageBoxCount()) return box->GetImageBox(index);
    index -= box->GetImageBoxCount();
  }
  return nullptr;
}

SOImageObject* SOFilmSession::GetImage(int index) const {
  return index >= 0 && index < static_cast<int>(images_.size()) ? images_[index].get() : nullptr;
}

void SOFilmSession::RegisterCallback(ISOFilmSessionCallback* callback) {
  if (callback && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
    callbacks_.push_back(callback);
}

void SOFilmSession::UnRegisterCallback(ISOFilmSessionCallback* callback) {
  std::erase(callbacks_, callback);
}

void SOFilmSession::NotifyChanged() {
  for (ISOFilmSessionCallback* callback : std::vector(callbacks_)) callback->OnSessionChanged(this);
}

// An object whose SOP instance UID is already present replaces the one in that image, which is
// returned without a reflow.
SOImageObject* SOFilmSession::AddImage(ISODcmObject* object) {
  if (!object) return nullptr;
  for (auto& image : images_) {
    ISODcmObject* shown = image->GetDcmObject();
    if (shown && SameText(shown->GetSopInstanceUID(), object->GetSopInstanceUID())) {
      image->SetDcmObject(object, 0);
      return image.get();
    }
  }
  auto image = std::make_unique<SOImageObject>();
  image->SetDcmObject(object, 0);
  image->RegisterCallback(this);
  // Images of one series stay together in ascending instance number; series keep the order in
  // which they first arrived.
  const char* series = object->GetSeriesInstanceUID();
  const int number = object->GetInstanceNumber();
  // place ends after the last same-series image whose instance number is not larger, or before the
  // first larger one; a new series goes to the end. With series A numbers 1 and 3 at 0 and 1,
  // adding A 2 gives place 1.
  size_t place = images_.size();
  for (size_t i = 0; i < images_.size(); ++i) {
    ISODcmObject* other = images_[i]->GetDcmObject();
    if (!other || !SameText(other->GetSeriesInstanceUID(), series)) continue;
    if (other->GetInstanceNumber() > number) {
      place = i;
      break;
    }
    place = i + 1;
  }
  SOImageObject* added = image.get();
  images_.insert(images_.begin() + static_cast<std::ptrdiff_t>(place), std::move(image));
  Reflow();
  return added;
}

void SOFilmSession::RemoveFilmBoxAt(size_t index) {
  // Moved out first, the box stays alive while callbacks hear of its removal and is destroyed on
  // return.
  std::unique_ptr<SOFilmBox> box = std::move(filmBoxes_[index]);
  filmBoxes_.erase(filmBoxes_.begin() + static_cast<std::ptrdiff_t>(index));
  for (ISOFilmSessionCallback* callback : std::vector(callbacks_)) callback->OnFilmBoxRemoved(this, box.get());
}

void SOFilmSession::Reflow() {
  size_t remaining = images_.size();
  size_t kept = 0;
  // Films are kept while the images left exceed their cells; the film where the walk stops holds
  // the rest and later ones are removed. With 10 images and five 4-cell films, the walk passes two
  // films with 2 left, so three stay. If every film is used up, films with the session defaults
  // are added until none remain, and one empty film is made when there is none at all.
  while (kept < filmBoxes_.size() && remaining > static_cast<size_t>(filmBoxes_[kept]->GetImageBoxCount())) {
    remaining -= filmBoxes_[kept]->GetImageBoxCount();
    ++kept;
  }
  if (kept < filmBoxes_.size()) {
    // The box the walk stopped at holds the rest; an empty one stays only as the first film.
    if (remaining != 0 || kept == 0) ++kept;
    while (filmBoxes_.size() > kept) RemoveFilmBoxAt(filmBoxes_.size() - 1);
  } else {
    while (remaining > 0 || filmBoxes_.empty()) {
      auto box = std::make_unique<SOFilmBox>();
      if (film::FilmSizeValid(filmSize_)) box->SetFilmSize(filmSize_);
      if (dpi_ > 0) box->SetDPI(dpi_);
      box->SetOrientation(defaultOrientation_);
      box->SetLayout(defaultRows_, defaultCols_);
      box->SetHeaderVisible(headerVisible_);
      if (headerRatio_ > 0 && headerRatio_ < 1) box->SetHeaderRatio(headerRatio_);
      remaining -= std::min(remaining, static_cast<size_t>(box->GetImageBoxCount()));
      filmBoxes_.push_back(std::move(box));
    }
  }
  // Existing films keep their own layouts; only new ones take the defaults. Each film takes the
  // next min(cells, left) images, so only the last can be partly filled.
  size_t next = 0;
  const int count = GetFilmBoxCount();
  for (int k = 0; k < count; ++k) {
    SOFilmBox& box = *filmBoxes_[k];
    const size_t take = std::min(static_cast<size_t>(box.GetImageBoxCount()), images_.size() - next);
    std::vector<SOImageObject*> dealt;
    for (size_t i = 0; i < take; ++i) dealt.push_back(images_[next + i].get());
    next += take;
    box.SetPageNumber(k + 1, count);
    box.SetImages(std::move(dealt));
  }
  // current_ is pulled back onto the last film when films were removed.
  if (current_ >= count) current_ = count - 1;
  NotifyChanged();
}

// Only events from SOImageWWUpdated to SOImageFlipYUpdated are shared: each other image of the
// sender's series takes the sender's window, zoom or pan values, the rotate direction from
// parameter, or a flip.
void SOFilmSession::OnImageObjectUpdated(SOImageObject* sender, unsigned int event, long parameter) {
  if (!sender || event < SOImageWWUpdated || event > SOImageFlipYUpdated) return;
  const std::string series = SeriesOf(sender);
  const SOImagePresentationState& state = sender->GetImagePresentationState();
  for (auto& owned : images_) {
    SOImageObject* image = owned.get();
    if (series != SeriesOf(image)) continue;
    switch (event) {
      case SOImageWWUpdated:
        if (image != sender) image->SetWW(state.windowCenter, state.windowWidth, false);
        break;
      case SOImageZoomUpdated:
        if (image != sender) image->SetZoom(state.zoom, false);
        break;
      case SOImagePanUpdated:
        if (image != sender) image->SetPan(state.panX, state.panY, false);
        break;
      case SOImageRotateUpdated:
        if (image != sender) image->SetRotate(parameter != 0, false);
        break;
      case SOImageFlipXUpdated:
        if (image != sender) image->SetFlipX(false);
        break;
      case SOImageFlipYUpdated:
        if (image != sender) image->SetFlipY(false);
        break;
    }
  }
}

void SOFilmSession::SelectFilmBox(ISOFilmBox* filmBox, unsigned keys) {
  std::vector<ISOFilmBox*> boxes;
  for (auto& box : filmBoxes_) boxes.push_back(box.get());
  Select(
      boxes, filmBox, keys, [](ISOFilmBox* b) { return b->IsSelected(); },
      [](ISOFilmBox* b, bool on) { b->SetSelected(on); });
}

void SOFilmSession::SelectImage(SOImageObject* image, unsigned keys) {
  std::vector<SOImageObject*> list;
  for (auto& owned : images_) list.push_back(owned.get());
  Select(
      list, image, keys, [](SOImageObject* i) { return i->IsSelected(); },
      [](SOImageObject* i, bool on) { i->SetSelected(on); });
}

// Stops at the first film; a target past the last film or equal to the current one changes
// nothing. The new current film becomes the only one selected.
void SOFilmSession::ScrollFilms(int delta) {
  const int target = std::max(0, current_ + delta);
  if (target >= GetFilmBoxCount() || target == current_) return;
  current_ = target;
  SelectFilmBox(filmBoxes_[target].get(), 0);
  NotifyChanged();
}

// The removed images' DICOM objects become one undo group, unless none matched. The images stay
// alive in removed until Reflow has given the films new lists, since the films hold raw pointers
// to them.
void SOFilmSession::RemoveImages(const std::vector<SOImageObject*>& doomed) {
  std::vector<ISODcmObject*> group;
  std::vector<std::unique_ptr<SOImageObject>> removed;
  for (auto it = images_.begin(); it != images_.end();) {
    if (std::find(doomed.begin(), doomed.end(), it->get()) == doomed.end()) {
      ++it;
      continue;
    }
    group.push_back((*it)->GetDcmObject());
    removed.push_back(std::move(*it));
    it = images_.erase(it);
  }
  if (!group.empty()) undo_.push_back(std::move(group));
  Reflow();
  // Destroyed only after the films let go of them.
  removed.clear();
}

void SOFilmSession::DeleteImage() {
  std::vector<SOImageObject*> doomed;
  for (auto& image : images_)
    if (image->IsSelected()) doomed.push_back(image.get());
  RemoveImages(doomed);
}

void SOFilmSession::DeleteFilm() {
  std::vector<SOImageObject*> doomed;
  // k advances only past unselected films, since removing one shifts the next into place k. Each
  // selected film lets go of its images first; they then go through RemoveImages as one undo
  // group.
  for (size_t k = 0; k < filmBoxes_.size();) {
    if (!filmBoxes_[k]->IsSelected()) {
      ++k;
      continue;
    }
    const std::vector<SOImageObject*>& shown = filmBoxes_[k]->GetImages();
    doomed.insert(doomed.end(), shown.begin(), shown.end());
    filmBoxes_[k]->SetImages({});
    RemoveFilmBoxAt(k);
  }
  RemoveImages(doomed);
}

// Each object goes back through AddImage, so it rejoins its series order as a new image and each
// addition reflows.
void SOFilmSession::RecoverFilm() {
  if (undo_.empty()) return;
  std::vector<ISODcmObject*> group = std::move(undo_.back());
  undo_.pop_back();
  for (ISODcmObject* object : group) AddImage(object);
}

bool SOFilmSession::SetDefaultImageLayout(int rows, int cols) {
  if (rows < 1 || cols < 1) return false;
  defaultRows_ = std::min(rows, SOFilmBox::kMaxLayout);
  defaultCols_ = std::min(cols, SOFilmBox::kMaxLayout);
  return true;
}

void SOFilmSession::GetDefaultImageLayout(int* rows, int* cols) {
  if (rows) *rows = defaultRows_;
  if (cols) *cols = defaultCols_;
}

// Only the chosen films change layout; with allFilms the default for new films changes too.
void SOFilmSession::SetImageLayout(int rows, int cols, bool allFilms) {
  if (rows < 1 || cols < 1) return;
  for (auto& box : filmBoxes_)
    if (allFilms || box->IsSelected()) box->SetLayout(rows, cols);
  if (allFilms) SetDefaultImageLayout(rows, cols);
  Reflow();
}

// The film setters raise no film event, so the session's notification is the only one.
void SOFilmSession::SetHeaderVisible(bool visible) {
  if (visible == headerVisible_) return;
  headerVisible_ = visible;
  for (auto& box : filmBoxes_) box->SetHeaderVisible(visible);
  NotifyChanged();
}

void SOFilmSession::SetHeaderRatio(float ratio) {
  if (!(ratio > 0 && ratio < 1)) return;
  headerRatio_ = ratio;
  for (auto& box : filmBoxes_) box->SetHeaderRatio(ratio);
  NotifyChanged();
}

// Invalid ids are ignored; neither this nor SetDPI notifies.
void SOFilmSession::SetFilmSize(int id) {
  if (!film::FilmSizeValid(id)) return;
  filmSize_ = id;
  for (auto& box : filmBoxes_) box->SetFilmSize(id);
}

bool SOFilmSession::SetDPI(int dpi) {
  if (dpi < 1) return false;
  dpi_ = dpi;
  for (auto& box : filmBoxes_) box->SetDPI(dpi);
  return true;
}

// Without allFilms only the current film turns and the default stays; either way the films are
// re-dealt.
void SOFilmSession::SetOrientation(int orientation, bool allFilms) {
  if (allFilms) {
    for (auto& box : filmBoxes_) box->SetOrientation(orientation);
    SetDefaultOrientation(orientation);
  } else if (ISOFilmBox* box = GetCurrentFilmBox()) {
    box->SetOrientation(orientation);
  }
  Reflow();
}

std::unique_ptr<SOFilmSnapshot> SOFilmSession::TakeSnapshot(bool allFilms) {
  auto snapshot = std::make_unique<SOFilmSnapshot>();
  snapshot->studyUID = studyUID_;
  snapshot->title = title_;
  snapshot->filmSize = filmSize_;
  snapshot->dpi = dpi_;
  snapshot->allFilms = allFilms;
  snapshot->keeper = keeper_;
  if (allFilms) {
    for (auto& box : filmBoxes_) snapshot->AddFilm(*box);
  } else if (current_ >= 0 && current_ < GetFilmBoxCount()) {
    snapshot->AddFilm(*filmBoxes_[current_]);
  }
  return snapshot;
}

// The snapshot is taken on the UI thread, where the films are changed; the export works on it and
// forwards each report to the session callbacks as progress or, when finished, as completion,
// always answering to go on.
bool SOFilmSession::ExportFilms(SODcmFile* out, bool allFilms, const char* caption) {
  if (!out || filmBoxes_.empty()) return false;
  std::unique_ptr<SOFilmSnapshot> snapshot;
  SOWin::InvokeOnUiThread([&] { snapshot = TakeSnapshot(allFilms); }, true);
  SOError why;
  return snapshot->Export(
      out, caption,
      [&](int done, int total, bool finished) {
        for (ISOFilmSessionCallback* callback : std::vector(callbacks_)) {
          if (finished)
            callback->OnExportFinished(this, out, done, total);
          else
            callback->OnExportProgress(this, out, done, total);
        }
        return true;
      },
      why);
}
