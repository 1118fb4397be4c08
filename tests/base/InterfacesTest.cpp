#include "base/Interfaces.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/ComPtr.h"
#include "base/UnknownImpl.h"

namespace {

// A heap object with two faces that reports its own destruction.
class CTwoFaced : public CUnknownImpl<ISequentialReader, IStreamSize> {
public:
    explicit CTwoFaced(bool& destroyed) : m_destroyed(destroyed) {}

    STDMETHODIMP Read(void*, UINT32, UINT32* processed) override
    {
        if (processed)
            *processed = 0;
        return S_OK;
    }
    STDMETHODIMP GetSize(UINT64* size) override
    {
        *size = 42;
        return S_OK;
    }
    ULONG RefCount() const { return m_refCount; }

private:
    ~CTwoFaced() override { m_destroyed = true; }

    bool& m_destroyed;
};

void* const kPoison = reinterpret_cast<void*>(0x1234);

}  // namespace

// Identifiers are stored as 69 0F 17 23 C1 40 8A 27 00 00 00 GG 00 NN 00 00.
TEST(InterfacesTest, IdentifierByteLayout)
{
    const GUID id = MakeInterfaceId(0x03, 0x06);
    const uint8_t expected[16] = {0x69, 0x0F, 0x17, 0x23, 0xC1, 0x40, 0x8A, 0x27,
                                  0x00, 0x00, 0x00, 0x03, 0x00, 0x06, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&id, expected, 16), 0);
}

// Identifiers are the same only when all 16 bytes are; each byte alone makes a difference.
TEST(InterfacesTest, SameInterfaceIdComparesEveryByte)
{
    const GUID base = IRandomReader::kId;
    EXPECT_TRUE(SameInterfaceId(base, MakeInterfaceId(0x03, 0x03)));
    for (size_t i = 0; i < sizeof(GUID); i++) {
        GUID other = base;
        reinterpret_cast<uint8_t*>(&other)[i] ^= 0x01;
        EXPECT_FALSE(SameInterfaceId(base, other)) << "byte " << i;
    }
    EXPECT_FALSE(SameInterfaceId(ISequentialReader::kId, IRandomReader::kId));
}

// An identifier the object lacks gives E_NOINTERFACE, a null out pointer and no reference.
TEST(InterfacesTest, UnknownIdentifierGivesNoInterface)
{
    bool destroyed = false;
    CComPtr<CTwoFaced> object(new CTwoFaced(destroyed));
    void* out = kPoison;
    EXPECT_EQ(object->QueryInterface(ISequentialWriter::kId, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = kPoison;
    EXPECT_EQ(object->QueryInterface(IRandomReader::kId, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->RefCount(), 1u);
}

// The IUnknown identifier gives the primary face and counts a reference; so does the primary's.
TEST(InterfacesTest, IUnknownGivesPrimaryFace)
{
    bool destroyed = false;
    CComPtr<CTwoFaced> object(new CTwoFaced(destroyed));
    ISequentialReader* primary = object.Get();
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(primary));
    EXPECT_EQ(object->RefCount(), 2u);
    ASSERT_EQ(object->QueryInterface(ISequentialReader::kId, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(primary));
    EXPECT_EQ(object->RefCount(), 3u);
    primary->Release();
    primary->Release();
    EXPECT_EQ(object->RefCount(), 1u);
}

// Any face answers for the whole object, and all faces share one count.
TEST(InterfacesTest, EveryFaceAnswersForTheObject)
{
    bool destroyed = false;
    CComPtr<CTwoFaced> object(new CTwoFaced(destroyed));
    CComPtr<IStreamSize> size;
    ASSERT_EQ(object.QueryInterface(size), S_OK);
    EXPECT_EQ(static_cast<void*>(size.Get()),
              static_cast<void*>(static_cast<IStreamSize*>(object.Get())));
    UINT64 value = 0;
    EXPECT_EQ(size->GetSize(&value), S_OK);
    EXPECT_EQ(value, 42u);

    CComPtr<ISequentialReader> reader;
    ASSERT_EQ(size.QueryInterface(reader), S_OK);
    EXPECT_EQ(reader.Get(), static_cast<ISequentialReader*>(object.Get()));
    void* unknown = nullptr;
    ASSERT_EQ(size->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(reader.Get()));
    static_cast<IUnknown*>(unknown)->Release();
    EXPECT_EQ(object->RefCount(), 3u);
}

// AddRef and Release return the new count; the last Release deletes the object once.
TEST(InterfacesTest, LastReleaseDeletes)
{
    bool destroyed = false;
    CTwoFaced* object = new CTwoFaced(destroyed);
    EXPECT_EQ(object->AddRef(), 1u);
    IStreamSize* size = object;
    EXPECT_EQ(size->AddRef(), 2u);
    EXPECT_EQ(size->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(static_cast<ISequentialReader*>(object)->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// A null out pointer is refused without touching the count.
TEST(InterfacesTest, NullOutPointerRefused)
{
    bool destroyed = false;
    CComPtr<CTwoFaced> object(new CTwoFaced(destroyed));
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(object->RefCount(), 1u);
}
