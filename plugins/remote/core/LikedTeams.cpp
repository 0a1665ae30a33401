/*
 * Keeps the user's liked teams in ConfigRD.xml under the configuration path, as Team elements with
 * sid and team_name attributes inside Config/TeamList. The list is read once when the single
 * instance is built and written back whole after each change; a team is identified by its sid
 * alone.
 */
#include "LikedTeams.h"

#include <tinyxml.h>

#include "SOXml.h"

#include <algorithm>
#include <cstdio>

#include "Gossamy.h"

LikedTeams& LikedTeams::Instance() {
  // Built on first call; the heap object behind the static pointer is not destroyed at exit.
  static LikedTeams* teams = new LikedTeams(std::string(Gossamy::GetConfigPath()) + "ConfigRD.xml");
  return *teams;
}

LikedTeams::LikedTeams(std::string path) : path_(std::move(path)) { Load(); }

void LikedTeams::Load() {
  teams_.clear();
  TiXmlDocument document;
  // A missing or unreadable file, no root, or a first child other than TeamList leaves the list
  // empty.
  if (!SOXml::LoadFile(document, path_)) return;
  TiXmlElement* root = document.RootElement();
  if (!root) return;
  TiXmlElement* list = root->FirstChildElement();
  if (!list || std::string(list->Value()) != "TeamList") return;
  for (TiXmlElement* item = list->FirstChildElement(); item; item = item->NextSiblingElement()) {
    TeamRecord team;
    const char* sid = item->Attribute("sid");
    const char* name = item->Attribute("team_name");
    // Missing attributes become empty strings, so a Team without a sid is still kept.
    team.sid = sid ? sid : "";
    team.name = name ? name : "";
    teams_.push_back(team);
  }
}

bool LikedTeams::Save() const {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("Config");
  document.LinkEndChild(root);
  auto* list = new TiXmlElement("TeamList");
  root->LinkEndChild(list);
  for (const TeamRecord& team : teams_) {
    auto* item = new TiXmlElement("Team");
    item->SetAttribute("sid", team.sid.c_str());
    item->SetAttribute("team_name", team.name.c_str());
    list->LinkEndChild(item);
  }
  return SOXml::SaveFile(document, path_);
}

bool LikedTeams::Like(const TeamRecord& team) {
  // An empty sid is refused, since the sid is the key.
  if (team.sid.empty()) return false;
  auto it = std::find_if(teams_.begin(), teams_.end(), [&](const TeamRecord& t) { return t.sid == team.sid; });
  if (it != teams_.end()) {
    // Liking again under the same name writes nothing; a new name replaces the stored one and is
    // saved.
    if (it->name == team.name) return true;
    it->name = team.name;
  } else {
    TeamRecord stored;
    stored.sid = team.sid;
    stored.name = team.name;
    teams_.push_back(stored);
  }
  // Save's result is not passed on; true means the list in memory holds the team.
  Save();
  return true;
}

bool LikedTeams::Unlike(const TeamRecord& team) {
  if (team.sid.empty()) return false;
  auto it = std::find_if(teams_.begin(), teams_.end(), [&](const TeamRecord& t) { return t.sid == team.sid; });
  if (it != teams_.end()) {
    teams_.erase(it);
    Save();
  }
  // Unliking a team that is not in the list still returns true.
  return true;
}
