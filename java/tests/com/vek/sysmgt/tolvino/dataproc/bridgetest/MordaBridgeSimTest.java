package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.MordaDataProc;
import com.vek.sysmgt.tolvino.dataproc.jni.MordaRet;
import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * storkyx in a JVM over the simulated Kyx controller library, its state loaded on this run's machine root
 * with the kyxsim tool: the natives before and after the library object, the controller count, the
 * configuration text (the same bytes as the configuration's golden file), an operation and its effect in the
 * next configuration, events and the controller log, addresses without a node, and the library object made
 * once however often constructDLL is called.
 * Arguments: libstorkyx.so, the kyxsim program, a scenario file, its golden configuration.
 */
public final class MordaBridgeSimTest {
    private static final int[] NO_LIBRARY = {-11, 0, 0, 0, 0, 0};
    private static final int[] SUCCESS = {0, 0, 0, 0, 0, 0};

    /** Runs the kyxsim tool on this run's machine root; its standard output. */
    private static String kyxsim(String program, String... args) throws IOException, InterruptedException {
        String[] command = new String[args.length + 1];
        command[0] = program;
        System.arraycopy(args, 0, command, 1, args.length);
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (p.waitFor() != 0) throw new IllegalStateException("kyxsim " + String.join(" ", args) + " failed");
        return out;
    }

    /** How many calls of the controller library's function the call log holds. */
    private static long calls(String program, String function) throws IOException, InterruptedException {
        return kyxsim(program, "ctl", "log").lines().filter(l -> l.contains(" fn=" + function + " ")).count();
    }

    public static void main(String[] args) throws Exception {
        String library = args[0];
        String kyxsim = args[1];
        kyxsim(kyxsim, "load", args[2]);
        String golden = Files.readString(Path.of(args[3]), StandardCharsets.ISO_8859_1);
        TAddr controller = TAddr.controller(0);

        System.load(library);
        MordaDataProc d = new MordaDataProc();

        Check.group("before constructDLL");
        Check.equal("getSystemConfig", NO_LIBRARY, d.getSystemConfig().words());
        Check.equal("xmlConfigBuffer untouched", null, d.xmlConfigBuffer);
        IntCountHolder count = new IntCountHolder(-7);
        Check.equal("getControllerCount", NO_LIBRARY, d.getControllerCount(count).words());
        Check.equal("count holder untouched", -7, count.value);
        Check.equal("checkVersions", 404, d.checkVersions(null));
        Check.equal("nothing reached the controller library", 0L, calls(kyxsim, "KyxEnumAdaptersA"));

        Check.group("constructDLL twice");
        Check.equal("construct", SUCCESS, d.constructDLL().words());
        Check.equal("again", SUCCESS, d.constructDLL().words());

        Check.group("controller count");
        Check.equal("result", SUCCESS, d.getControllerCount(count).words());
        Check.equal("one controller", 1, count.value);

        Check.group("configuration");
        Check.equal("result", SUCCESS, d.getSystemConfig().words());
        Check.equal("the configuration text, byte for byte", golden, d.xmlConfigBuffer);
        Check.equal("one open of the controller", 1L, calls(kyxsim, "KyxOpenAdapter2A"));
        Check.equal("a rebuild", SUCCESS, d.getSystemConfig().words());
        Check.equal("takes the handles over", 1L, calls(kyxsim, "KyxOpenAdapter2A"));
        Check.equal("the same text", golden, d.xmlConfigBuffer);

        Check.group("an operation and its effect in the next configuration");
        // The controller reports its alarm twice: as the node's state and in its general information record.
        Check.isTrue("the alarm starts disabled", golden.contains(" alarmState=\"2\" ") && golden.contains(" kyxAlarmState=\"0\" "));
        Check.equal("enable the alarm", SUCCESS, d.setAlarmState(controller, 1).words());
        Check.equal("configuration", SUCCESS, d.getSystemConfig().words());
        Check.equal("shows it enabled, nothing else changed",
                golden.replace(" alarmState=\"2\" ", " alarmState=\"1\" ").replace(" kyxAlarmState=\"0\" ", " kyxAlarmState=\"1\" "),
                d.xmlConfigBuffer);
        Check.equal("disable it again", SUCCESS, d.setAlarmState(controller, 2).words());
        d.getSystemConfig();
        final String disabled = golden.replace(" kyxAlarmState=\"0\" ", " kyxAlarmState=\"2\" ");
        Check.equal("shows it disabled", disabled, d.xmlConfigBuffer);

        Check.group("events");
        // The run is on the virtual clock, so the first poll's wait for events costs no real time.
        d.eventsBuffer = "old";
        Check.equal("the first poll after the open", SUCCESS, d.getEvents(controller).words());
        Check.equal("no event yet", "<eventlog>\n</eventlog>\n", d.eventsBuffer);
        kyxsim(kyxsim, "ctl", "event", "adapter=SAS0", "kind=1024");
        Check.equal("an event queued for the controller", SUCCESS, d.getEvents(controller).words());
        Check.isTrue("reaches eventsBuffer: " + d.eventsBuffer, d.eventsBuffer.matches(
                "<eventlog>\n\t<event Date=\"\\d+\" eventType=\"KYX_EM_ADAPTER_PAUSED\" eventCode=\"0x400\"[^\n]*/>\n</eventlog>\n"));
        Check.equal("and only once", SUCCESS, d.getEvents(controller).words());
        Check.equal("no event left", "<eventlog>\n</eventlog>\n", d.eventsBuffer);

        Check.group("controller log");
        d.xmlLogBuffer = "old";
        Check.equal("the dead-drive log", SUCCESS, d.getControllerLog(controller, 5).words());
        Check.isTrue("an empty log: " + d.xmlLogBuffer, d.xmlLogBuffer.matches(
                "<ControllerLog controllerID=\"0\" type=\"5\" time=\"\\d+\">\n</ControllerLog>\n"));
        Check.equal("cleared", SUCCESS, d.clearControllerLog(controller, 5).words());
        d.xmlLogBuffer = "old";
        Check.equal("a log type the controller does not keep", -2, d.getControllerLog(controller, 3).iReturnCode);
        Check.equal("sets xmlLogBuffer all the same", "", d.xmlLogBuffer);

        Check.group("addresses without a node");
        d.eventsBuffer = "old";
        Check.equal("events of controller 5", -12, d.getEvents(TAddr.controller(5)).iReturnCode);
        Check.equal("eventsBuffer emptied", "", d.eventsBuffer);
        Check.equal("deleting a logical drive of controller 5", -12, d.deleteLogicalDrive(TAddr.logicalDrive(5, 0)).iReturnCode);
        Check.equal("a drive that is not there", -12, d.setPhysicalDeviceState(TAddr.device(0, 0, 40), 1).iReturnCode);

        Check.group("destructDLL");
        long opens = calls(kyxsim, "KyxOpenAdapter2A");
        Check.equal("destruct", SUCCESS, d.destructDLL().words());
        Check.equal("unloads the controller library", 1L, calls(kyxsim, "KyxUnloadAPI"));
        d.xmlConfigBuffer = "kept";
        Check.equal("getSystemConfig after it", NO_LIBRARY, d.getSystemConfig().words());
        Check.equal("xmlConfigBuffer untouched", "kept", d.xmlConfigBuffer);
        Check.equal("events after it", NO_LIBRARY, d.getEvents(controller).words());
        Check.equal("destruct again", SUCCESS, d.destructDLL().words());
        Check.equal("unloads nothing more", 1L, calls(kyxsim, "KyxUnloadAPI"));

        Check.group("a new library object");
        Check.equal("construct", SUCCESS, d.constructDLL().words());
        Check.equal("configuration", SUCCESS, d.getSystemConfig().words());
        Check.equal("the text of the controller as it is now", disabled, d.xmlConfigBuffer);
        Check.equal("the controller opened again", opens + 1, calls(kyxsim, "KyxOpenAdapter2A"));
        d.destructDLL();
        Check.finish("MordaBridgeSimTest");
    }
}
