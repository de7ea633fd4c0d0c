#pragma once
// Where `qel update` installs, and moving the running program out of the installer's way.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::update {

// What the choice depends on, read from the process by current_install_dir_inputs().
struct InstallDirInputs {
    std::optional<std::string> qel_install_dir;   // QEL_INSTALL_DIR
    std::optional<std::string> install_dir;       // INSTALL_DIR
    std::optional<std::filesystem::path> home;    // the user's home folder
    std::optional<std::filesystem::path> executable;  // the running program
};
InstallDirInputs current_install_dir_inputs();

// QEL_INSTALL_DIR, else INSTALL_DIR (the first that is set wins even when blank; "~/" means the
// home folder), else the running program's folder unless it is a development build tree, else
// ~/.local/bin, else /usr/local/bin.
std::filesystem::path choose_install_dir(const InstallDirInputs& inputs);

// The name of the program file in the install directory, and what it is moved aside to.
inline constexpr const char* program_file_name = "qel";
inline constexpr const char* moved_program_file_name = "qel.old";

// When the install directory's program file is the running program, deletes an earlier
// qel.old and renames the program to qel.old, so the installer can write a new file in its
// place. Returns the moved file's new path, or none when nothing was moved. Failures are ignored.
std::optional<std::filesystem::path> move_running_program_aside(const std::filesystem::path& install_dir,
                                                                const std::optional<std::filesystem::path>& executable);

// After a failed install: puts the moved program back when the installer left nothing in its
// place, so a failed update never leaves the user without qel.
void restore_moved_program(const std::filesystem::path& install_dir, const std::filesystem::path& moved);

}  // namespace qel::update
