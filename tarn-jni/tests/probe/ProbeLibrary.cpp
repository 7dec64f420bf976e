// A recording controller library behind the bridge's natives, for the Java tests of what the natives hand
// the library and how they carry its answers back. Each operation appends one line describing its
// arguments; every operation answers the Ret the test set. The test drives it through the static natives
// of com.vek.sysmgt.tolvino.dataproc.bridgetest.ProbeControl.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "jni/JavaText.h"
#include "tarn-jni/LibraryObject.h"

namespace {

// Lines pile up here across library objects, so the calls of a deleted ProbeLib can still be read
// until takeCalls empties the string.
std::string calls;
// Returned by value, so a later setAnswer changes only the answers of operations called after it.
Ret answer;
// Kept apart from the text itself because an empty text is still an answer: an empty array yields
// a one-byte string holding just the terminator, while null yields no string at all.
bool hasText = true;
std::string text = "<probe/>";
uint32_t countAnswer = 0;
// Counted by the constructor and destructor of ProbeLib, so a test can tell whether the bridge
// deleted what createLibraryObject gave it.
int live = 0;
bool failCreate = false;

// Prints an unsigned id as signed, so an id of 0xFFFFFFFF shows up as -1 in the expected line
// rather than as 4294967295.
std::string num(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

// The order is fixed and the tests' expected lines depend on it: adapter, array, logical drive,
// channel, device, chunk. Adapter 1, channel 0, device 5 with the other ids at 0xFFFFFFFF gives
// "1,-1,-1,0,5,-1".
std::string addr(const Addr& a) {
    return num(a.getAdapterID()) + "," + num(a.getArrayID()) + "," + num(a.getLogicalDriveID()) + "," +
           num(a.getChannelID()) + "," + num(a.getDeviceID()) + "," + num(a.getChunkID());
}

void record(const std::string& line) { calls += line + "\n"; }

// What an XML operation found in the caller's text pointer, then the text it answers (or none).
void answerText(char** xml, std::string& line) {
    // This must run before the pointer is replaced below. The null test comes first because the
    // empty test dereferences the string.
    line += *xml == nullptr ? " in=null" : (**xml == '\0' ? " in=empty" : " in=text");
    if (!hasText) return;
    // The copy comes from malloc to match the free below: the caller's old text must be from
    // malloc too, and the new one is released the same way. The extra byte holds the terminator.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // The old text is freed only once its replacement exists, so a failed allocation leaves the
    // caller with a usable pointer. Freeing null does nothing.
    std::free(*xml);
    *xml = copy;
}

// Stateless apart from the live count: operations read the answers from the variables above and
// write to the shared record, so the test can set answers before or after the bridge creates the
// object.
class ProbeLib : public StorLib {
public:
    ProbeLib() { ++live; }
    ~ProbeLib() override { --live; }

    System* getSystem() const override { return nullptr; }

    // answerText has to come before record because it appends the " in=" part to the line. The
    // text is handed over whatever the Ret says, so a test can combine a failing Ret with a text.
    Ret getSystemConfig(char** xml) override {
        std::string line = "getSystemConfig";
        answerText(xml, line);
        record(line);
        return answer;
    }
    Ret getControllerCount(uint32_t& count) override {
        // Recorded before the overwrite, so the line shows the value the caller initialised the
        // count with.
        record("getControllerCount in=" + std::to_string(count));
        // Set even when the answer is a failure, which lets a test see whether the caller ignores
        // the count in that case.
        count = countAnswer;
        return answer;
    }
    Ret getTasks(const Addr& a, char** xml) override {
        std::string line = "getTasks a=" + addr(a);
        answerText(xml, line);
        record(line);
        return answer;
    }
    Ret getEvents(const Addr& a, uint32_t from, char** xml) override {
        std::string line = "getEvents a=" + addr(a) + " from=" + std::to_string(from);
        answerText(xml, line);
        record(line);
        return answer;
    }
    Ret abortTask(const Addr& a, uint32_t taskID) override {
        record("abortTask a=" + addr(a) + " task=" + std::to_string(taskID));
        return answer;
    }
    Ret setLogicalDriveName(const Addr& a, const char* name) override {
        // The name is appended as a C string, so it must not be null.
        record("setLogicalDriveName a=" + addr(a) + " name=" + name);
        return answer;
    }
    Ret createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) override {
        std::string line = "createLogicalDrive a=" + addr(a) + " raid=" + std::to_string(spec.raidLevel) +
                           " stripe=" + std::to_string(spec.stripeSize) + " name=" + spec.getName() +
                           " read=" + std::to_string(spec.readCache) + " write=" + std::to_string(spec.writeCache) +
                           " init=" + std::to_string(spec.initMethod) +
                           " priority=" + std::to_string(spec.taskPriority) + " chunks=";
        // Each chunk becomes one bracket of channel, device, start block, block count, group, type
        // and logical drive, in the order of getChunks. Ids go through num and may show -1; block
        // values do not. Without chunks the line ends at "chunks=".
        for (const ChunkSpec& c : spec.getChunks()) {
            line += "[" + num(c.getChannelID()) + ":" + num(c.getDeviceID()) + ":" + std::to_string(c.getStartBlock()) +
                    ":" + std::to_string(c.getNumBlocks()) + ":" + num(c.getGroupNum()) + ":" +
                    std::to_string(c.getChunkType()) + ":" + num(c.getLogicalDriveID()) + "]";
        }
        record(line);
        return answer;
    }
    Ret createDedicatedSpare(const Addr& a, const AddrCollection& drives) override {
        std::string line = "createDedicatedSpare a=" + addr(a) + " list=";
        // The brackets are needed because an address contains commas itself; an empty collection
        // leaves "list=" with nothing after it.
        for (const Addr& d : drives) line += "[" + addr(d) + "]";
        record(line);
        return answer;
    }
    Ret deleteLogicalDrive(const Addr& a) override {
        record("deleteLogicalDrive a=" + addr(a));
        return answer;
    }
    Ret upgradeControllerFirmware(const Addr& a, const char* file, bool force) override {
        // The bool is promoted to int, so force prints as 1 or 0.
        record("upgradeControllerFirmware a=" + addr(a) + " file=" + file + " force=" + std::to_string(force));
        return answer;
    }
    Ret initializeLogicalDrive(const Addr& a, EnumInitMethod method, EnumPriorityLevel priority) override {
        record("initializeLogicalDrive a=" + addr(a) + " method=" + std::to_string(method) +
               " priority=" + std::to_string(priority));
        return answer;
    }
    Ret setDeviceState(const Addr& a, EnumPhysicalDeviceState state) override {
        record("setDeviceState a=" + addr(a) + " state=" + std::to_string(state));
        return answer;
    }
    Ret setITNexusLossTime(const Addr& a, uint16_t time) override {
        // The time arrives as 16 bits, so the line shows 0 to 65535, after any narrowing by the
        // caller.
        record("setITNexusLossTime a=" + addr(a) + " time=" + std::to_string(time));
        return answer;
    }
    Ret setPhysicalDriveCache(const Addr& a, EnumHardDriveCacheMode mode) override {
        record("setPhysicalDriveCache a=" + addr(a) + " mode=" + std::to_string(mode));
        return answer;
    }
    Ret setTaskPriority(const Addr& a, uint32_t taskID, EnumPriorityLevel priority) override {
        record("setTaskPriority a=" + addr(a) + " task=" + std::to_string(taskID) +
               " priority=" + std::to_string(priority));
        return answer;
    }
    Ret synchronizeLogicalDrive(const Addr& a, bool verify) override {
        record("synchronizeLogicalDrive a=" + addr(a) + " verify=" + std::to_string(verify));
        return answer;
    }
    Ret setLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) override {
        record("setLogicalDriveState a=" + addr(a) + " state=" + std::to_string(state));
        return answer;
    }
    Ret setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) override {
        record("setLogicalDriveCache a=" + addr(a) + " read=" + std::to_string(read) + " write=" + std::to_string(write));
        return answer;
    }
    Ret identifyDevice(const Addr& a, EnumIdentifyOption option) override {
        record("identifyDevice a=" + addr(a) + " option=" + std::to_string(option));
        return answer;
    }
    Ret syncRescan(const Addr& a) override {
        record("syncRescan a=" + addr(a));
        return answer;
    }
    Ret asyncRescan(const Addr& a) override {
        record("asyncRescan a=" + addr(a));
        return answer;
    }
    Ret testAllSpares(const Addr& a) override {
        record("testAllSpares a=" + addr(a));
        return answer;
    }
    Ret setAlarmState(const Addr& a, EnumAlarmState state) override {
        record("setAlarmState a=" + addr(a) + " state=" + std::to_string(state));
        return answer;
    }
};

}  // namespace

// The library factory the bridge links against. It answers null both when the test asks for a
// failure and when memory runs out, and in neither case does the live count change. The caller
// owns the object.
StorLib* createLibraryObject() {
    if (failCreate) return nullptr;
    return new (std::nothrow) ProbeLib();
}

// The JVM finds a native by this exact symbol, so package, class and method name must match the
// Java side. A method name with an underscore would need JNI's escaped form.
#define PROBE_NATIVE(type, name) \
    JNIEXPORT type JNICALL Java_com_vek_sysmgt_tolvino_dataproc_bridgetest_ProbeControl_##name

extern "C" {

// The calls recorded since the last take, one line each.
PROBE_NATIVE(jstring, takeCalls)(JNIEnv* env, jclass) {
    std::string taken;
    // The swap takes the lines and empties the record in one step, so a second take with no calls
    // between answers an empty string.
    taken.swap(calls);
    return storjni::newJavaString(env, taken.c_str());
}

// The fourteen Ret words every operation answers from now on.
PROBE_NATIVE(void, setAnswer)(JNIEnv* env, jclass, jintArray words) {
    // Zero-filled so that a shorter array leaves the remaining words 0; words beyond the
    // fourteenth are ignored. Asking for more than the array holds would raise a Java exception.
    jint w[14] = {};
    const jsize n = env->GetArrayLength(words);
    env->GetIntArrayRegion(words, 0, n < 14 ? n : 14, w);
    // Starting from a new Ret keeps nothing of the previous answer. The position in the array
    // decides the field, so the Java side must keep this order.
    answer = Ret(w[0]);
    answer.setAPIReturn(w[1]);
    answer.setIOCTLReturn(w[2]);
    answer.setRetryNumber(w[3]);
    // The casts keep the bit pattern: Java's -1 becomes 4294967295.
    answer.setUnsignedReturn(static_cast<uint32_t>(w[4]));
    answer.setSignedReturn(w[5]);
    answer.setIOCStatus(static_cast<uint32_t>(w[6]));
    answer.setIOCLogInfo(static_cast<uint32_t>(w[7]));
    answer.setSCSIState(static_cast<uint32_t>(w[8]));
    answer.setSCSIStatus(static_cast<uint32_t>(w[9]));
    answer.setSenseDataError(static_cast<uint32_t>(w[10]));
    answer.setSenseKey(static_cast<uint32_t>(w[11]));
    answer.setSenseCode(static_cast<uint32_t>(w[12]));
    answer.setSenseCodeQualifier(static_cast<uint32_t>(w[13]));
}

// The text the XML operations answer as raw bytes (ISO-8859-1 chars of the String); null: they leave the
// caller's text as it is.
PROBE_NATIVE(void, setText)(JNIEnv* env, jclass, jbyteArray bytes) {
    hasText = bytes != nullptr;
    text.clear();
    if (bytes == nullptr) return;
    const jsize n = env->GetArrayLength(bytes);
    // The string must have its full size before the copy, which writes straight into its storage.
    text.resize(static_cast<size_t>(n));
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(text.data()));
}

// A jlong lets Java pass the whole unsigned 32-bit range; only the low 32 bits are kept, so
// 4294967296 becomes 0.
PROBE_NATIVE(void, setCount)(JNIEnv*, jclass, jlong count) { countAnswer = static_cast<uint32_t>(count); }

// Affects later createLibraryObject calls only and stays in force until it is set back to false.
PROBE_NATIVE(void, setFailCreate)(JNIEnv*, jclass, jboolean fail) { failCreate = fail != 0; }

// Library objects made and not yet deleted.
PROBE_NATIVE(jint, liveLibraries)(JNIEnv*, jclass) { return live; }

}  // extern "C"
