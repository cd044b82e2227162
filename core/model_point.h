#pragma once

#include <QString>

#include <cstdint>

namespace kivo {

// One policy record of a portfolio. Amounts carry the project's currency unconverted.
struct ModelPoint {
    std::int32_t spCode = 0;
    QString polNumber;
    std::int32_t ageAtEntry = 0; // years
    QString sex;                 // "M", "F" or empty
    QString smokerStat;          // "N", "S" or empty
    QString uwClass;
    double sumAssured = 0.0;
    double annualPrem = 0.0;      // per year
    std::int32_t durationIfM = 0; // whole months in force
    double fundValue = 0.0;
    double initPols = 1.0; // policies the record stands for; need not be whole
    double mortMult = 0.0; // 0 means no multiplier was given

    bool operator==(const ModelPoint&) const = default;
};

} // namespace kivo
