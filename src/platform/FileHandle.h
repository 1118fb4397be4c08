// Owner of one Windows file handle with the program's read, write and seek rules.
#pragma once

#include <windows.h>

#include <cstdint>

// Every single ReadFile and WriteFile moves at most kMaxTransferSize bytes: a larger request is
// cut (Read, Write) or split into several calls (ReadAll, WriteAll). Every operation returns
// true on success and leaves the reason for a failure in the Windows last error. Not copyable;
// the destructor closes the handle (ignoring the result). Used by one thread at a time. Paths of
// any length are taken (long ones reach Windows in the extended form, LongPath.h).
class CFileHandle {
public:
    static constexpr UINT32 kMaxTransferSize = 4194304;

    CFileHandle() = default;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() { Close(); }

    // Opens an existing file for reading, sharing reading (and writing when `shareWrite`).
    // A handle still open is closed first; when that close fails nothing is opened.
    bool OpenForReading(const wchar_t* path, bool shareWrite);
    // Creates a file for writing, sharing reading: replaces an existing file when `createAlways`,
    // else fails when one exists. A handle still open is closed first, as above.
    bool OpenForWriting(const wchar_t* path, bool createAlways);
    // True when nothing is open; the handle is forgotten only when CloseHandle succeeds.
    bool Close();

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // The handle, still owned by this object; INVALID_HANDLE_VALUE when closed.
    HANDLE Get() const { return m_handle; }

    // One ReadFile of min(size, kMaxTransferSize) bytes; `processed` is what Windows reports
    // (0 at the end of the file).
    bool Read(void* data, UINT32 size, UINT32& processed);
    // Reads until `size` bytes have come, a call delivers 0 bytes or a call fails; `processed`
    // adds up every call's count, also on failure. The result is that of the last call.
    bool ReadAll(void* data, UINT32 size, UINT32& processed);
    // One ReadFile of min(size, kMaxTransferSize) bytes at `offset`, whatever the file pointer
    // says: readers that share one handle on several threads never see each other's position.
    // `processed` is 0 at or past the end of the file.
    bool ReadAt(UINT64 offset, void* data, UINT32 size, UINT32& processed) const;
    // ReadAt repeated until `size` bytes have come, a call delivers 0 bytes or a call fails;
    // `processed` as for ReadAll.
    bool ReadAllAt(UINT64 offset, void* data, UINT32 size, UINT32& processed) const;
    // One WriteFile of min(size, kMaxTransferSize) bytes.
    bool Write(const void* data, UINT32 size, UINT32& processed);
    // Writes until all bytes are written, a call writes 0 bytes or a call fails; `processed` as
    // for ReadAll. The result is that of the last call (a 0-byte write counts as success).
    bool WriteAll(const void* data, UINT32 size, UINT32& processed);

    // Moves the file pointer by `offset` from the start (0), the current position (1) or the end
    // (2) and stores the new position. Positions beyond 4 GiB work.
    bool Seek(INT64 offset, DWORD origin, UINT64& position);
    // Seek with origin 0.
    bool SeekFromStart(UINT64 offset, UINT64& position);
    // Moves to `size` from the start, checks the position reached and makes it the end; the
    // file pointer stays at `size`.
    bool SetEnd(UINT64 size);
    // The file's length in bytes (all 64 bits).
    bool GetSize(UINT64& size) const;
    // GetFileInformationByHandle: size, times, attributes and the file's identity (volume serial
    // number and file index).
    bool GetInformation(BY_HANDLE_FILE_INFORMATION& information) const;
    // Sets the last-write time only; creation and access times stay.
    bool SetLastWriteTime(const FILETIME& time);
    // Sets the FILE_ATTRIBUTE_* of the file as SetFileAttributesW does (0 means none), through
    // this handle: no second open of its path.
    bool SetAttributes(uint32_t attributes);

private:
    bool Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
