#include "platform/com.h"
#include "platform/result_util.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

using namespace platform;

TEST(ResultText, ShowsTheThirtyTwoBitPattern) {
    struct Case {
        HRESULT hr;
        const char* digits;
        bool system;
    };
    for (const Case& c : {
             Case{S_OK, "00000000", false},
             Case{S_FALSE, "00000001", false},
             Case{E_OUTOFMEMORY, "8007000e", true},
             Case{hresult_from_system(WAIT_TIMEOUT), "80070102", true},
             Case{E_FAIL, "80004005", false},
             Case{CO_E_ERRORINDLL, "800401f9", false},
             Case{make_hresult(0x87000008), "87000008", false},
             Case{make_hresult(0xFFFFFFFF), "ffffffff", false},
         }) {
        EXPECT_EQ(hresult_digits(c.hr), c.digits);
        EXPECT_EQ(hresult_text(c.hr), std::string("0x") + c.digits);
        EXPECT_EQ(hresult_bits(c.hr), std::stoul(c.digits, nullptr, 16));
        EXPECT_EQ(is_system_failure(c.hr), c.system) << c.digits;
    }
}

TEST(GuardAlloc, TurnsOnlyAnAllocationFailureIntoOutOfMemory) {
    EXPECT_EQ(guard_alloc([] {}), S_OK);
    EXPECT_EQ(guard_alloc([] { return E_ACCESSDENIED; }), E_ACCESSDENIED);
    EXPECT_EQ(guard_alloc([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(guard_alloc([] { throw std::bad_array_new_length(); }), E_OUTOFMEMORY);
    // Anything else is not hidden as a lack of memory.
    EXPECT_THROW(guard_alloc([] { throw std::runtime_error("other"); }), std::runtime_error);
}

TEST(VariantTrue, OnlyAllSixteenLowBitsSet) {
    struct Case {
        std::int32_t value;
        bool isTrue;
    };
    for (const Case& c : {Case{VARIANT_TRUE, true}, Case{0xFFFF, true}, Case{-1, true},
                          Case{0x1FFFF, true}, Case{VARIANT_FALSE, false}, Case{1, false},
                          Case{0x7FFF, false}, Case{0xFFFE, false}, Case{0x10000, false}}) {
        EXPECT_EQ(is_variant_true(c.value), c.isTrue) << std::hex << c.value;
    }
    EXPECT_TRUE(is_variant_true(to_variant_bool(true)));
    EXPECT_FALSE(is_variant_true(to_variant_bool(false)));
}
