// Facts of the build that the generator reads at run time.
#pragma once

// The project's version, as "daselvideo --version" prints it.
extern const char DaselVersion[];
// The installed data folder, relative to the installed program's folder
// (for the default layout "../share/daselvideo").
extern const char DataFolderFromProgram[];
