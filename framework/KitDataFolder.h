// The kit's data folder, %ProgramData%\KOVRA-5120 GPIO Kit, and the folders the kit makes in
// it. The elevated programs write there (the tracer its trace, the station its spool), so each
// folder is made with the security the installer gives the data folder: administrators and
// SYSTEM may change it, users may only read it, and no one else can place a link or file where
// an elevated program writes.
#pragma once

#include <string>

// %ProgramData%\KOVRA-5120 GPIO Kit (C:\ProgramData if the variable is not set).
std::wstring kitDataFolder();

// Makes `folder` with the kit folder's security; one that is there already is left as it is.
// Returns whether the folder is there afterwards.
bool createKitFolder(const std::wstring& folder);
