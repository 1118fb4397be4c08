// Keeps the program from loading system libraries out of its own folder (a downloaded
// installer's folder may hold planted DLLs).
#pragma once

// Restricts the DLL search to System32 and explicitly added folders where the system offers
// that; elsewhere (Windows Vista, or SetDefaultDllDirectories missing or failing) preloads the
// usual victims from the system folder by full path. Failures are silent.
void HardenLibraryLoading();
