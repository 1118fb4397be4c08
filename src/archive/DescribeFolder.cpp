/*
 * Turns one folder's stored coder description, the slice of folderCoderData between its two
 * offsets, into a CFolderRecord of coders, bonds and packed inputs. Malformed or unsupported
 * descriptions throw CUnsupportedFeatureException, and bytes left over after the packed inputs
 * throw kFolderDescriptionEndCode.
 */
#include "archive/DescribeFolder.h"

#include "archive/HeaderCursor.h"
#include "archive/HeaderExceptions.h"
#include "archive/SevenZipFormat.h"

using NArchive::N7z::CUnsupportedFeatureException;
using namespace NArchive::N7z;

void DescribeFolder(const CArchiveCatalog& catalog, UINT32 folderIndex, CFolderRecord& folder)
{
    const UINT64 start = catalog.folderCoderDataOffsets[folderIndex];
    const UINT64 end = catalog.folderCoderDataOffsets[folderIndex + 1];
    CHeaderCursor cursor(catalog.folderCoderData.data() + start, end - start);
    // Clearing first lets the caller reuse one record for several folders.
    folder.coders.clear();
    folder.bonds.clear();
    folder.packedInputs.clear();

    const UINT32 coderCount = cursor.TakeCount();
    if (coderCount == 0)
        throw CUnsupportedFeatureException();
    UINT64 inputTotal = 0;
    for (UINT32 i = 0; i < coderCount; i++) {
        const BYTE flags = cursor.TakeByte();
        // The masked flag bits give the method id length; set reserved bits, an id that is too
        // long, or an id that runs past the data each reject the coder.
        const UINT32 idLength = flags & kCoderIdSizeMask;
        if ((flags & kCoderReservedBits) != 0 || idLength > kMaxMethodIdSize ||
            cursor.Remaining() < idLength)
            throw CUnsupportedFeatureException();
        CCoderRecord coder;
        const BYTE* id = cursor.TakeBytes(idLength);
        // Builds the id big-endian: the bytes 0x12 and 0x34 give 0x1234.
        for (UINT32 b = 0; b < idLength; b++)
            coder.methodId = (coder.methodId << 8) | id[b];
        if ((flags & kCoderIsComplex) != 0) {
            coder.inputCount = cursor.TakeCount();
            cursor.TakeCount();  // the output count: always 1 for what the reader accepted
        }
        if ((flags & kCoderHasProperties) != 0) {
            const UINT32 size = cursor.TakeCount();
            const BYTE* properties = cursor.TakeBytes(size);
            coder.properties.assign(properties, properties + size);
        }
        inputTotal += coder.inputCount;
        folder.coders.push_back(std::move(coder));
    }

    // One bond is read for each coder after the first.
    const UINT32 bondCount = coderCount - 1;
    for (UINT32 i = 0; i < bondCount; i++) {
        CBondRecord bond;
        bond.inputIndex = cursor.TakeCount();
        bond.coderIndex = cursor.TakeCount();
        folder.bonds.push_back(bond);
    }

    // Guards the unsigned subtraction below, which would wrap if there were more bonds than
    // inputs.
    if (inputTotal < bondCount)
        throw CUnsupportedFeatureException();
    const UINT64 packedCount = inputTotal - bondCount;
    // A single packed input is implied rather than stored: with two inputs in all and one bond
    // naming input 0, it is input 1. Otherwise each packed input index is read from the data.
    if (packedCount == 1) {
        // The lowest input that no bond names; with n bonds it is among the first n + 1.
        UINT64 input = 0;
        for (; input < inputTotal; input++) {
            bool bonded = false;
            for (const CBondRecord& bond : folder.bonds)
                bonded = bonded || bond.inputIndex == input;
            if (!bonded)
                break;
        }
        if (input == inputTotal)
            throw CUnsupportedFeatureException();
        folder.packedInputs.push_back(static_cast<UINT32>(input));
    } else {
        for (UINT64 i = 0; i < packedCount; i++)
            folder.packedInputs.push_back(cursor.TakeCount());
    }
    folder.finalCoder = catalog.folderFinalCoder[folderIndex];
    if (!cursor.AtEnd())
        throw kFolderDescriptionEndCode;
}
