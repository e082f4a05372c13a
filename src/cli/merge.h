#pragma once
// The folder merge: the per-file meta databases of a folder are copied, file by file,
// into one folder database of the same layout.
#include <string>
#include <string_view>


namespace morwick {

inline constexpr std::string_view DefaultFolderDBName = ".pcapintel.db";

// The folder database of Folder: Folder with a trailing delimiter + MergedDBName, or
// + ".pcapintel.db" when MergedDBName is empty; MergedDBName itself when it is an absolute
// path.
std::string FolderDBPath(const std::string& Folder, const std::string& MergedDBName);

// Merges the per-file databases of Folder into the folder database. Without Recursive the
// sources are the databases under Folder's ".pcapmeta" sub-folder (or under Folder when it
// has none, sub-folders included); with it, those of every ".pcapmeta" folder of the tree.
// A source that cannot be read, is no meta database, is of another version or holds no
// file is named on a line of its own after the merge and passed over. The folder database
// is written under a partial name and replaces an existing one (after "y" is answered on
// standard input, or with Yes without asking) only once complete. Returns the exit status:
// 1 when the merge was refused, a source was passed over, or a file could not be renamed.
int mergeFolder(const std::string& Folder, const std::string& MergedDBName, bool Recursive = false,
                bool Yes = false);

}  // namespace morwick
