package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.TarnDataProc;
import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;
import com.vek.sysmgt.tolvino.dataproc.jni.TarnRet;
import com.vek.sysmgt.tolvino.dataproc.util.DeviceID;
import java.nio.charset.StandardCharsets;
import java.util.function.Function;

/**
 * The natives over a recording library (libstortarn_probe): what each hands the library, how the result
 * comes back, the XML fields, the answers without a library object and null arguments.
 * Argument: the path of libstortarn_probe.so.
 */
public final class BridgeProbeTest {
    private static final int U = TAddr.UNSET;
    private static final TAddr A = new TAddr(1, 2, 3, 4, 5);
    private static final String AS = "1,2,3,4,5,2147483647";

    /** One native called through a TarnDataProc. */
    private record Native(String name, Function<TarnDataProc, TarnRet> call) {}

    private static final Native[] ALL_BUT_LIFECYCLE = {
        new Native("getSystemConfig", d -> d.getSystemConfig()),
        new Native("getControllerCount", d -> d.getControllerCount(new CountHolder(77))),
        new Native("getTasks", d -> d.getTasks(A)),
        new Native("getEvents", d -> d.getEvents(A, 1)),
        new Native("abortTask", d -> d.abortTask(A, 1)),
        new Native("changeLogicalDriveName", d -> d.changeLogicalDriveName(A, "x")),
        new Native("createLogicalDrive", d -> d.createLogicalDrive(A, 1, 2, "n", new Object[0], 0, 0, 0, 0)),
        new Native("createDedicatedSpare", d -> d.createDedicatedSpare(A, new TestSpareList(1, A))),
        new Native("deleteLogicalDrive", d -> d.deleteLogicalDrive(A)),
        new Native("flashImage", d -> d.flashImage(A, "fw.bin")),
        new Native("initializeLogicalDrive", d -> d.initializeLogicalDrive(A, (short) 1, (short) 1)),
        new Native("setDeviceState", d -> d.setDeviceState(A, 1)),
        new Native("setITNexusLossTime", d -> d.setITNexusLossTime(A, 1)),
        new Native("setPhysicalDriveCache", d -> d.setPhysicalDriveCache(A, 1)),
        new Native("setTaskPriority", d -> d.setTaskPriority(A, 1, 1)),
        new Native("synchronizeLogicalDrive", d -> d.synchronizeLogicalDrive(A, true)),
        new Native("setLogicalDriveState", d -> d.setLogicalDriveState(A, 1)),
        new Native("setLogicalDriveCache", d -> d.setLogicalDriveCache(A, 1, 2)),
        new Native("identifyDevice", d -> d.identifyDevice(A, (short) 0)),
        new Native("scanForDrives", d -> d.scanForDrives(A, true)),
        new Native("testAllSpares", d -> d.testAllSpares(A)),
        new Native("setAlarmState", d -> d.setAlarmState(A, 1)),
        // Null arguments do not matter before there is a library object.
        new Native("getTasks(null)", d -> d.getTasks(null)),
        new Native("createLogicalDrive(null chunks)", d -> d.createLogicalDrive(null, 1, 2, null, null, 0, 0, 0, 0)),
        new Native("flashImage(null)", d -> d.flashImage(null, null)),
    };

    /** A native, the line the library must record for it, and the buffer it fills (or null). */
    private record Mapping(String what, Function<TarnDataProc, TarnRet> call, String recorded) {}

    private static String repeat(char c, int n) {
        return String.valueOf(c).repeat(n);
    }

    private static final String NAME60 = "ABCDEFGHIJ".repeat(6);

    private static final Mapping[] MAPPINGS = {
        new Mapping("address ids copied unchanged, chunk id unset", d -> d.deleteLogicalDrive(new TAddr(-1, 0, U, 7, 65536)),
                "deleteLogicalDrive a=-1,0,2147483647,7,65536,2147483647"),
        new Mapping("abortTask passes the low 32 bits of the task id", d -> d.abortTask(A, 0x1_0000_0007L),
                "abortTask a=" + AS + " task=7"),
        new Mapping("getEvents asks from the low 32 bits", d -> d.getEvents(A, 0x1_0000_0005L),
                "getEvents a=" + AS + " from=5 in=empty"),
        new Mapping("getTasks starts from an empty text", d -> d.getTasks(A), "getTasks a=" + AS + " in=empty"),
        new Mapping("rename with a null name", d -> d.changeLogicalDriveName(A, null),
                "setLogicalDriveName a=" + AS + " name=Device"),
        new Mapping("rename with 60 characters keeps 47", d -> d.changeLogicalDriveName(A, NAME60),
                "setLogicalDriveName a=" + AS + " name=" + NAME60.substring(0, 47)),
        new Mapping("rename with a non-ASCII name passes modified UTF-8", d -> d.changeLogicalDriveName(A, "Vol\u00e9"),
                "setLogicalDriveName a=" + AS + " name=Vol\u00e9"),
        new Mapping("create: spec fields, chunks in order, adapterID of a chunk unused",
                d -> d.createLogicalDrive(A, 5, 64, "Data", new Object[] {
                    new TestChunk(new DeviceID(9, 0, 3), 0L, 2048L, 0, 1),
                    new TestChunk(new DeviceID(9, 1, 4), 0xFFFF_FFFFL, 0x7FFF_FFFFL, 1, 2)},
                    0, 1, 2, 3),
                "createLogicalDrive a=" + AS + " raid=5 stripe=64 name=Data read=0 write=1 init=2 priority=3 chunks="
                + "[0:3:0:2048:0:1:2147483647][1:4:4294967295:2147483647:1:2:2147483647]"),
        new Mapping("create with a null name and no chunks", d -> d.createLogicalDrive(A, 1, 1, null, new Object[0], -1, -2, -3, -4),
                "createLogicalDrive a=" + AS + " raid=1 stripe=1 name=Device read=-1 write=-2 init=-3 priority=-4 chunks="),
        new Mapping("create with a long name: the spec keeps 31", d -> d.createLogicalDrive(A, 0, 1, repeat('n', 200), new Object[0], 0, 0, 0, 0),
                "createLogicalDrive a=" + AS + " raid=0 stripe=1 name=" + repeat('n', 31) + " read=0 write=0 init=0 priority=0 chunks="),
        new Mapping("dedicated spare: the list's addresses in order", d -> d.createDedicatedSpare(A,
                new TestSpareList(2, TAddr.logicalDrive(1, 0), TAddr.logicalDrive(1, 1), TAddr.logicalDrive(1, 2))),
                "createDedicatedSpare a=" + AS + " list=[1,2147483647,0,2147483647,2147483647,2147483647]"
                + "[1,2147483647,1,2147483647,2147483647,2147483647]"),
        new Mapping("dedicated spare: a count of 0 gives an empty collection", d -> d.createDedicatedSpare(A, new TestSpareList(0, A)),
                "createDedicatedSpare a=" + AS + " list="),
        new Mapping("dedicated spare: a negative count gives an empty collection", d -> d.createDedicatedSpare(A, new TestSpareList(-5, A)),
                "createDedicatedSpare a=" + AS + " list="),
        new Mapping("flash passes the file and no force", d -> d.flashImage(A, "C:\\fw\\tarn.rom"),
                "upgradeControllerFirmware a=" + AS + " file=C:\\fw\\tarn.rom force=0"),
        new Mapping("flash with a 1023-byte name", d -> d.flashImage(A, repeat('f', 1023)),
                "upgradeControllerFirmware a=" + AS + " file=" + repeat('f', 1023) + " force=0"),
        new Mapping("initialise widens both shorts with sign", d -> d.initializeLogicalDrive(A, (short) -1, (short) 0x7FFF),
                "initializeLogicalDrive a=" + AS + " method=-1 priority=32767"),
        new Mapping("identify widens the option with sign", d -> d.identifyDevice(A, (short) -2),
                "identifyDevice a=" + AS + " option=-2"),
        new Mapping("IT nexus loss time passes the low 16 bits", d -> d.setITNexusLossTime(A, 0x12345),
                "setITNexusLossTime a=" + AS + " time=9029"),
        new Mapping("task priority passes the id as unsigned 32 bits", d -> d.setTaskPriority(A, -1, 3),
                "setTaskPriority a=" + AS + " task=4294967295 priority=3"),
        new Mapping("synchronize with verify", d -> d.synchronizeLogicalDrive(A, true),
                "synchronizeLogicalDrive a=" + AS + " verify=1"),
        new Mapping("synchronize without verify", d -> d.synchronizeLogicalDrive(A, false),
                "synchronizeLogicalDrive a=" + AS + " verify=0"),
        new Mapping("scan, async", d -> d.scanForDrives(A, true), "asyncRescan a=" + AS),
        new Mapping("scan, sync", d -> d.scanForDrives(A, false), "syncRescan a=" + AS),
        new Mapping("device state", d -> d.setDeviceState(A, 4), "setDeviceState a=" + AS + " state=4"),
        new Mapping("drive cache", d -> d.setPhysicalDriveCache(A, -7), "setPhysicalDriveCache a=" + AS + " mode=-7"),
        new Mapping("logical-drive state", d -> d.setLogicalDriveState(A, 3), "setLogicalDriveState a=" + AS + " state=3"),
        new Mapping("logical-drive cache", d -> d.setLogicalDriveCache(A, 1, 2), "setLogicalDriveCache a=" + AS + " read=1 write=2"),
        new Mapping("alarm", d -> d.setAlarmState(A, 2), "setAlarmState a=" + AS + " state=2"),
        new Mapping("test spares", d -> d.testAllSpares(A), "testAllSpares a=" + AS),
        new Mapping("controller count starts at 0", d -> d.getControllerCount(new CountHolder(99)), "getControllerCount in=0"),
    };

    /** Natives that must refuse without calling the library. */
    private record Refusal(String what, Function<TarnDataProc, TarnRet> call, int code) {}

    private static final Refusal[] REFUSALS = {
        new Refusal("flash with a null file", d -> d.flashImage(A, null), -9),
        new Refusal("flash with a name longer than 1023 bytes", d -> d.flashImage(A, repeat('f', 1024)), -9),
        new Refusal("create with a chunk start beyond 32 bits", d -> d.createLogicalDrive(A, 1, 1, "x",
                new Object[] {new TestChunk(new DeviceID(0, 0, 1), 0x1_0000_0000L, 10, 0, 1)}, 0, 0, 0, 0), -2),
        new Refusal("create with a negative chunk size", d -> d.createLogicalDrive(A, 1, 1, "x",
                new Object[] {new TestChunk(new DeviceID(0, 0, 1), 0, -1, 0, 1)}, 0, 0, 0, 0), -2),
    };

    /** Null objects where the contract needs one: NullPointerException, no operation. */
    private static final Native[] NULL_OBJECTS = {
        new Native("null address", d -> d.deleteLogicalDrive(null)),
        new Native("null address of an XML native", d -> d.getEvents(null, 0)),
        new Native("null count holder", d -> d.getControllerCount(null)),
        new Native("null chunk array", d -> d.createLogicalDrive(A, 1, 1, "x", null, 0, 0, 0, 0)),
        new Native("null chunk", d -> d.createLogicalDrive(A, 1, 1, "x", new Object[] {null}, 0, 0, 0, 0)),
        new Native("chunk without a device", d -> d.createLogicalDrive(A, 1, 1, "x",
                new Object[] {new TestChunk(null, 0, 1, 0, 1)}, 0, 0, 0, 0)),
        new Native("null spare list", d -> d.createDedicatedSpare(A, null)),
        new Native("spare list answering a null address", d -> d.createDedicatedSpare(A, new TestSpareList(2, A))),
        new Native("null drive address of a spare", d -> d.createDedicatedSpare(null, new TestSpareList(1, A))),
    };

    private static void noLibraryObject(TarnDataProc d, String when) {
        Check.group("no library object " + when);
        d.xmlConfigBuffer = "config";
        d.xmlTasksBuffer = "tasks";
        d.eventsBuffer = "events";
        for (Native n : ALL_BUT_LIFECYCLE) {
            Check.equal(n.name() + " answers -9, nothing else", new int[] {-9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    n.call().apply(d).words());
        }
        CountHolder holder = new CountHolder(42);
        d.getControllerCount(holder);
        Check.equal("count holder unchanged", 42L, holder.value);
        Check.equal("xmlConfigBuffer unchanged", "config", d.xmlConfigBuffer);
        Check.equal("xmlTasksBuffer unchanged", "tasks", d.xmlTasksBuffer);
        Check.equal("eventsBuffer unchanged", "events", d.eventsBuffer);
        Check.equal("no operation reached a library", "", ProbeControl.takeCalls());
    }

    private static void lifecycle(TarnDataProc d) {
        Check.group("lifecycle");
        Check.equal("construct", 0, d.constructDLL().iReturnCode);
        Check.equal("one library object", 1, ProbeControl.liveLibraries());
        Check.equal("a second construct", 0, d.constructDLL().iReturnCode);
        Check.equal("the replaced object is deleted", 1, ProbeControl.liveLibraries());
        ProbeControl.setFailCreate(true);
        Check.equal("construct without memory", -9, d.constructDLL().iReturnCode);
        ProbeControl.setFailCreate(false);
        Check.equal("the current object stays", 1, ProbeControl.liveLibraries());
        d.testAllSpares(A);
        Check.equal("and still answers", "testAllSpares a=" + AS + "\n", ProbeControl.takeCalls());
        Check.equal("destruct", 0, d.destructDLL().iReturnCode);
        Check.equal("no library object left", 0, ProbeControl.liveLibraries());
        Check.equal("destruct without an object", 0, d.destructDLL().iReturnCode);
    }

    private static void resultRecord(TarnDataProc d) {
        Check.group("TarnRet from the library's result");
        // Fourteen distinct words; the IOC status, IOC log info, SCSI state and SCSI status (words 6-9) are
        // not carried.
        ProbeControl.setAnswer(new int[] {-5, 2, 31, 3, 0xFFFF_FFF0, -77, 0x11, 0x22, 0x33, 0x44, 0x70, 5, 0x24, 1});
        for (Native n : ALL_BUT_LIFECYCLE) {
            if (n.name().contains("null")) continue;
            Check.equal(n.name(), new int[] {-5, 2, 31, 3, 0xFFFF_FFF0, -77, 0x70, 5, 0x24, 1}, n.call().apply(d).words());
        }
        ProbeControl.takeCalls();
        ProbeControl.setAnswer(new int[14]);
    }

    private static void argumentMapping(TarnDataProc d) {
        Check.group("arguments handed to the library");
        for (Mapping m : MAPPINGS) {
            ProbeControl.takeCalls();
            TarnRet r = m.call().apply(d);
            Check.equal(m.what() + ": result", 0, r.iReturnCode);
            Check.equal(m.what(), m.recorded() + "\n", ProbeControl.takeCalls());
        }
        CountHolder holder = new CountHolder(99);
        ProbeControl.setCount(3);
        d.getControllerCount(holder);
        Check.equal("the holder gets the count", 3L, holder.value);
        ProbeControl.setCount(0xFFFF_FFFFL);
        d.getControllerCount(holder);
        Check.equal("the count is unsigned", 0xFFFF_FFFFL, holder.value);
        ProbeControl.setAnswer(new int[] {-2});
        ProbeControl.setCount(6);
        d.getControllerCount(holder);
        Check.equal("the holder gets the count whatever the result", 6L, holder.value);
        ProbeControl.setAnswer(new int[14]);
        ProbeControl.takeCalls();

        Check.group("refused without a call");
        for (Refusal r : REFUSALS) {
            Check.equal(r.what(), r.code(), r.call().apply(d).iReturnCode);
            Check.equal(r.what() + ": no call", "", ProbeControl.takeCalls());
        }

        Check.group("null objects");
        for (Native n : NULL_OBJECTS) {
            Check.raises(n.name(), NullPointerException.class, () -> n.call().apply(d));
            Check.equal(n.name() + ": no call", "", ProbeControl.takeCalls());
        }
    }

    /** Bytes of the library's text and the String each XML native must store. */
    private record Text(String what, byte[] bytes, String expected) {}

    private static byte[] bytes(int... b) {
        byte[] out = new byte[b.length];
        for (int i = 0; i < b.length; i++) out[i] = (byte) b[i];
        return out;
    }

    private static final Text[] TEXTS = {
        new Text("plain XML", "<System count=\"1\"/>".getBytes(StandardCharsets.UTF_8), "<System count=\"1\"/>"),
        new Text("UTF-8", "n\u00e4me \u20ac \ud83d\ude00".getBytes(StandardCharsets.UTF_8), "n\u00e4me \u20ac \ud83d\ude00"),
        new Text("modified UTF-8 zero and surrogate pair", bytes(0x41, 0xC0, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80),
                "A\u0000\ud83d\ude00"),
        new Text("stray bytes of a controller string", bytes(0x41, 0xFF, 0x42, 0xC3, 0x43, 0xE2, 0x82),
                "A\ufffdB\ufffdC\ufffd\ufffd"),
        new Text("overlong form", bytes(0xC1, 0x81, 0x5A), "\ufffd\ufffdZ"),
        new Text("no text from the library", null, ""),
    };

    private static void xmlFields(TarnDataProc d) {
        Check.group("XML fields");
        for (Text t : TEXTS) {
            ProbeControl.setText(t.bytes());
            d.xmlConfigBuffer = d.xmlTasksBuffer = d.eventsBuffer = "old";
            Check.equal(t.what() + ": getSystemConfig", 0, d.getSystemConfig().iReturnCode);
            Check.equal(t.what() + ": xmlConfigBuffer", t.expected(), d.xmlConfigBuffer);
            Check.equal(t.what() + ": getTasks", 0, d.getTasks(A).iReturnCode);
            Check.equal(t.what() + ": xmlTasksBuffer", t.expected(), d.xmlTasksBuffer);
            Check.equal(t.what() + ": getEvents", 0, d.getEvents(A, 0).iReturnCode);
            Check.equal(t.what() + ": eventsBuffer", t.expected(), d.eventsBuffer);
        }
        Check.equal("each starts from an empty text",
                ("getSystemConfig in=empty\ngetTasks a=" + AS + " in=empty\ngetEvents a=" + AS + " from=0 in=empty\n")
                        .repeat(TEXTS.length),
                ProbeControl.takeCalls());
        ProbeControl.setText("<probe/>".getBytes(StandardCharsets.UTF_8));
    }

    public static void main(String[] args) {
        System.load(args[0]);
        TarnDataProc d = new TarnDataProc();
        noLibraryObject(d, "before constructDLL");
        lifecycle(d);
        noLibraryObject(d, "after destructDLL");
        d.constructDLL();
        resultRecord(d);
        argumentMapping(d);
        xmlFields(d);
        d.destructDLL();
        Check.finish("BridgeProbeTest");
    }
}
