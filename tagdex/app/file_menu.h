// SPDX-License-Identifier: MIT
// The File menu: select or create the data file and the index file, show
// what is open, exit.
#ifndef TAGDEX_APP_FILE_MENU_H_
#define TAGDEX_APP_FILE_MENU_H_

#include <cstdint>
#include <string>

#include "app.h"
#include "menu.h"
#include "rect.h"

namespace tagdex {

// The File menu's items and place on the menu bar.
const MenuDef& FileMenuDef();

// Runs the File menu until Esc, Left or Right (exitKey 27, 75 or 77), or
// until "Exit to DOS" (app.finished set; the menu is left on the screen).
void FileMenu(App& app, int& exitKey);

// Which of the two files a selection dialog is about.
enum class FileKind { kData, kIndex };

// The "Select data file" / "Select index file" dialog on its saved area.
void SelectFileDialog(App& app, FileKind kind, CellBuffer& dialogBuffer);

// Opens `name` on handle 0 in place of the file open there. The open file is
// closed first, so that its header reaches the disk; when the new file does
// not open, the one that was open is opened again, and when even that fails
// its name is cleared so that the Edit menu refuses to work on a closed
// handle. Returns the status of opening `name`, or kNotLabelFile with the
// message in `refusal` (when given).
std::int16_t ReplaceFile(App& app, FileKind kind, const std::string& name,
                         std::string* refusal = nullptr);

// Status of ReplaceFile for a file that opened but is not a label file
// (records not 720 bytes, keys not 24): it is closed again.
inline constexpr std::int16_t kNotLabelFile = -1;

// The status-line text for a file of `kind` with the wrong length, or ""
// when the file open on handle 0 has the label files' length.
std::string LengthMismatchText(FileKind kind, const std::string& name);

// The status-line notice for a data file that DataFileCutShort finds.
inline constexpr const char* kDamagedDataText = "Data file damaged: opened read-only";

// Whether the data file open on handle 0 is shorter than its header's count
// of live records needs: the last record that count implies is missing or
// cut short. The library opens such a file read-only. False when no data
// file is open.
bool DataFileCutShort();

// "Show files": both files with their lengths and counts for 5 seconds.
void ShowFiles(App& app, CellBuffer& dialogBuffer);

// "Exit to DOS": closes both files and the printer channel, cursor to row
// 24, column 1.
void ExitToDos(App& app);

}  // namespace tagdex

#endif  // TAGDEX_APP_FILE_MENU_H_
