// Keeps the program from loading system libraries out of its own folder (a downloaded
// installer's folder may hold planted DLLs).
#pragma once

// Restricts the DLL search to System32 and explicitly added folders where the system offers
// that; elsewhere (Windows Vista, or SetDefaultDllDirectories missing or failing) takes the
// current folder out of the search (an empty DLL directory) and preloads the usual victims from
// the system folder by full path, with their own dependencies looked up there. Failures are
// silent.
void HardenLibraryLoading();
