// Shared pieces of the benchmarks: the statistic ratios are judged on, a fresh machine root and the
// scenario of a large SAS controller.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnbench {

// The fastest of the repetitions: on a shared machine the least disturbed run is the best estimate of
// the cost itself, so ratios are judged on it.
inline double fastest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// A machine root of its own under the temporary folder, set as STOR_ROOT while it lives.
class MachineRoot {
public:
    MachineRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "storbench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        setenv("STOR_ROOT", path_.c_str(), 1);
    }
    ~MachineRoot() {
        unsetenv("STOR_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    MachineRoot(const MachineRoot&) = delete;
    MachineRoot& operator=(const MachineRoot&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One SAS controller with `drives` drives, 128 to a channel, a quarter of them in RAID 10 arrays of four.
inline std::string sasScenario(int drives) {
    std::string s =
        "controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001 pci=1d5a:0301:1d5a:0003 bus=4 "
        "slot=1 speedcode=1\n"
        "limits raid=0,1,10 logical=255 channels=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 "
        "metaslots=8 totalmembers=255 perpage=18\n";
    char line[256];
    for (int i = 0; i < drives; ++i) {
        const int channel = i / 128, id = i % 128;
        snprintf(line, sizeof line,
                 "drive channel=%d id=%d blocks=143374744 sas=0x5000ee00%08x wwn=0x5000ee01%08x vendor=SEAGATE "
                 "product=HX146SAS15K serial=3LN%05d\n",
                 channel, id, i * 16 + 1, i * 16, i);
        s += line;
    }
    const int arrays = drives / 16;
    for (int a = 0; a < arrays; ++a) {
        std::string members;
        for (int m = 0; m < 4; ++m) {
            const int i = a * 4 + m;
            members += (m ? "," : "") + std::to_string(i / 128) + ":" + std::to_string(i % 128);
        }
        snprintf(line, sizeof line, "array number=%d level=10 name=Data%d uniqueid=0x5A55%04x stripe=64 members=%s\n",
                 a, a, 0x100 + a, members.c_str());
        s += line;
    }
    return s;
}

}  // namespace tarnbench
