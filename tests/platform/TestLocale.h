// Test support: runs a test with a decimal-comma locale as both the C and the C++ global locale.
#pragma once

#include <clocale>
#include <gtest/gtest.h>
#include <locale>
#include <string>

namespace qm::test {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousC = std::setlocale(LC_ALL, nullptr);
        // scripts/setup generates this locale; without it the tests would prove nothing.
        ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr)
            << kCommaLocale << " is missing: run scripts/setup";
        m_previousCpp = std::locale::global(std::locale(kCommaLocale));
        ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    }
    void TearDown() override
    {
        std::locale::global(m_previousCpp);
        std::setlocale(LC_ALL, m_previousC.c_str());
    }

private:
    std::string m_previousC;
    std::locale m_previousCpp;
};

}  // namespace qm::test
