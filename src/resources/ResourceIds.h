// Numbers of the program's resources; shared by the resource script and the code.
#pragma once

#define IDS_EXTRACTION_FAILED_CAPTION 7
#define IDS_EXTRACTION_DATA_ERROR 8
#define IDS_CANNOT_CREATE_FOLDER 3003
#define IDS_EXTRACTING 3300

#define IDI_PROGRAM 1

#define IDD_PROGRESS 97
#define IDC_PROGRESS_BAR 100

#define VELLICOR_VERSION_TEXT "1.0.0.0"
#define VELLICOR_VERSION_NUMBERS 1, 0, 0, 0
