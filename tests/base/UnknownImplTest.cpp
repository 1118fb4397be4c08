#include "base/UnknownImpl.h"

#include <gtest/gtest.h>

namespace {

// A reader that tells when it is destroyed, with a second face listed or not by the base.
template <class TBase>
class CCountedReader : public TBase {
public:
    explicit CCountedReader(bool* destroyed) : m_destroyed(destroyed) {}

    STDMETHODIMP Read(void*, UINT32, UINT32* processed) override
    {
        *processed = 0;
        return S_OK;
    }

protected:
    ~CCountedReader() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

using CReaderWithSize = CCountedReader<CUnknownImpl<ISequentialReader, IStreamSize>>;

class CSizedReader final : public CReaderWithSize {
public:
    using CReaderWithSize::CReaderWithSize;
    STDMETHODIMP GetSize(UINT64* size) override
    {
        *size = 0;
        return S_OK;
    }
};

using CHiddenReader = CCountedReader<CUnknownOnlyImpl<ISequentialReader>>;

}  // namespace

// IUnknown and the primary identifier give the primary face, a listed one its own face, and the
// rest E_NOINTERFACE with a null pointer; every answer takes a reference.
TEST(UnknownImplTest, AnswersOwnFaces)
{
    bool destroyed = false;
    CSizedReader* reader = new CSizedReader(&destroyed);
    reader->AddRef();
    void* out = nullptr;
    ASSERT_EQ(S_OK, reader->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<ISequentialReader*>(reader), out);
    ASSERT_EQ(S_OK, reader->QueryInterface(ISequentialReader::kId, &out));
    EXPECT_EQ(static_cast<ISequentialReader*>(reader), out);
    ASSERT_EQ(S_OK, reader->QueryInterface(IStreamSize::kId, &out));
    EXPECT_EQ(static_cast<IStreamSize*>(reader), out);
    EXPECT_EQ(E_NOINTERFACE, reader->QueryInterface(IRandomReader::kId, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, reader->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(3u, reader->Release());
    EXPECT_EQ(2u, reader->Release());
    EXPECT_EQ(1u, reader->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0u, reader->Release());
    EXPECT_TRUE(destroyed);
}

// Only IUnknown is answered, even for a face that has an identifier of its own; the count starts
// at 0 and the final Release deletes.
TEST(UnknownImplTest, UnknownOnlyAnswersIUnknownAlone)
{
    bool destroyed = false;
    CHiddenReader* reader = new CHiddenReader(&destroyed);
    EXPECT_EQ(1u, reader->AddRef());
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, reader->QueryInterface(ISequentialReader::kId, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, reader->QueryInterface(ISequentialReader::kId, nullptr));
    EXPECT_EQ(E_POINTER, reader->QueryInterface(IID_IUnknown, nullptr));
    ASSERT_EQ(S_OK, reader->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<ISequentialReader*>(reader), out);
    EXPECT_EQ(1u, reader->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0u, reader->Release());
    EXPECT_TRUE(destroyed);
}
