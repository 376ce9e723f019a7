#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>

namespace flowchamber::fit::testing {

// The example chamber at 2 dyn/cm^2 over 300 s, Theta_fr 20 /m, Theta_ra 100 /m, Theta_ar 0.01 /s
// assumed, on the dialogue's model (fast); Theta_fr and Theta_ar free.
inline std::string designRun(const std::string& rates = "theta_ra_per_m = 100.0\n", const std::string& fit = "") {
    return "data_file = \"" FLOWCHAMBER_SOURCE_DIR "/examples/DATA.TXT\"\n"
           "[flow]\nshear_stress_dyn_per_cm2 = 2.0\nrolling_velocity_um_per_s = 5.0\n"
           "inlet_concentration_million_per_ml = 1.0\n"
           "[rates]\ntheta_fr_per_m = 20.0\ntheta_cc = 0.002\ntheta_ar_per_s = 0.01\ntheta_rf_per_m = 20.0\n" +
           rates + "[run]\ntotal_time_s = 300\ncoupling_steps = 1\ngrid_points = 11\n"
           "[fit]\nfree = [\"theta_fr_per_m\", \"theta_ar_per_s\"]\n" + fit;
}

inline const std::string smallDesign = "[design]\nshear_stress_dyn_per_cm2 = [1, 4]\ntimes_s = [60, 300]\n"
                                       "states = [\"rolling\", \"adherent\"]\narea_mm2 = 2\n";

// flowchamber-design run in a folder of its own, its stdout and stderr kept in files (no terminal).
class DesignProgram : public ::testing::Test {
protected:
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("flowchamber-design-test-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    struct Outcome {
        int status;
        std::string out, err;
    };
    Outcome run(const std::string& arguments) const {
        const std::string command = "cd '" + folder.string() + "' && '" FLOWCHAMBER_DESIGN_BINARY "' " + arguments +
                                    " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, flowchamber::testing::readBytes(folder / "out.txt"),
                       flowchamber::testing::readBytes(folder / "err.txt")};
    }
};

} // namespace flowchamber::fit::testing
