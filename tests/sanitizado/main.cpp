// Tests of what reads bytes from outside, built again with AddressSanitizer and UBSan: any read or write
// out of bounds, or undefined behaviour, that the bytes of a server can cause ends the run.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
