#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kivo::engine::testing {

// Runs `call` and checks that it throws exactly `Exception` with exactly `message`.
template <typename Exception, typename Call>
void expectThrowWithMessage(Call&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const Exception& error) {
        EXPECT_EQ(error.what(), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "wrong exception type: " << error.what();
    }
}

} // namespace kivo::engine::testing
