// The packing methods the builder offers and the names that select them.
#pragma once

#include <cstdint>
#include <string>

enum class ECompressor { Copy, Lzma, Lzma2 };

enum class EFilter { None, X86, PowerPc, Ia64, Arm, ArmThumb, Sparc, Delta, Bcj2 };

// A parsed method name.
struct CPackingMethod {
    EFilter m_filter = EFilter::None;
    uint32_t m_deltaDistance = 0;                   // 1..256 for EFilter::Delta
    ECompressor m_compressor = ECompressor::Lzma2;  // for BCJ2: the main stream's compressor
    bool m_filterExecutablesOnly = false;  // the filter applies to executables, others go plain
    bool m_solid = true;                   // one folder for all files (per filter group), else
                                           // one folder per file
    bool m_encodeHeader = true;            // header compressed with LZMA, else stored plain
    bool m_autoLayout = false;  // "auto", solid: the folders as FolderLayout plans them, each
                                // one LZMA2 stream
};

// The method used when none is named.
extern const char* const kDefaultMethodName;

// Parses a name such as "lzma2", "bcj+lzma2", "delta4+lzma", "bcj2", "bcj2-lzma" or "auto",
// optionally followed by ":non-solid" and/or ":plain-header". Returns false with a message.
bool ParseMethodName(const std::string& name, CPackingMethod& method, std::string& error);

// The text of --help that lists the method names.
std::string DescribeMethodNames();

// True for file names that hold x86 code by their extension (.exe, .dll, .sys, ...).
bool IsExecutableName(const std::string& relativePath);
