// A player who cannot read what someone else put in their home: file access on this thread as another user, so a
// folder copied in with sudo (owned by root, mode 0700) is unreadable even when the tests run as root, who reads
// everything. Without root, the test owns everything and an unreadable entry gets mode 0 instead.
#pragma once

#include <filesystem>

namespace kavro::test {

// Hands the tree to the player's user (needed only as root: otherwise it is the test's user already).
void give_to_player(const std::filesystem::path& root);

// Makes a file or folder unreadable for the player: as root, owned by root with mode 0700 (a folder) or 0600 (a
// file); otherwise mode 0.
void make_unreadable(const std::filesystem::path& path);

// While it lives, this thread reaches files as the player (as root: the file-system user and group become the
// player's, dropping root's override of permissions; otherwise nothing changes).
class AsPlayer {
 public:
  AsPlayer();
  ~AsPlayer();
  AsPlayer(const AsPlayer&) = delete;
  AsPlayer& operator=(const AsPlayer&) = delete;
};

}  // namespace kavro::test
