package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.TarnDataProc;
import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;
import com.vek.sysmgt.tolvino.dataproc.jni.TarnRet;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;

/**
 * stortarn in a JVM against the controller simulator's daemon: the "StorLock" mutex of the library's
 * load, the natives before and after the library object, and the XML natives over a simulated SAS
 * controller. Arguments: libstortarn.so, the tarnsim program, a scenario file, the platform test helper
 * (a second process that opens and waits on mutexes).
 */
public final class BridgeSimTest {
    /** A line-per-request conversation with the platform test helper. */
    private static final class Helper implements AutoCloseable {
        private final Process process;
        private final PrintWriter in;
        private final BufferedReader out;

        Helper(String path) throws IOException {
            process = new ProcessBuilder(path).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            in = new PrintWriter(process.getOutputStream(), true, StandardCharsets.UTF_8);
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        }

        String ask(String request) throws IOException {
            in.println(request);
            String answer = out.readLine();
            return answer == null ? "<helper ended>" : answer;
        }

        @Override
        public void close() throws Exception {
            in.println("exit");
            process.waitFor();
        }
    }

    /** The simulator's daemon on the machine root of this run. */
    private static final class Simulator implements AutoCloseable {
        private final String program;
        private final Process process;
        final String banner;

        Simulator(String program, String scenario) throws IOException {
            this.program = program;
            process = new ProcessBuilder(program, "--scenario", scenario)
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            String line = out.readLine();
            banner = line == null ? "" : line;
        }

        String control(String request) throws Exception {
            Process p = new ProcessBuilder(program, "ctl", request).redirectErrorStream(true).start();
            String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            p.waitFor();
            return text;
        }

        @Override
        public void close() throws Exception {
            control("stop");
            process.waitFor();
        }
    }

    private static final TarnRet[] HOLDER = new TarnRet[1];

    /** Runs a native on a thread of its own (not the thread that loaded the library). */
    private static TarnRet onOtherThread(java.util.function.Supplier<TarnRet> call) throws InterruptedException {
        Thread t = new Thread(() -> HOLDER[0] = call.get());
        t.start();
        t.join();
        return HOLDER[0];
    }

    /** An int attribute of the first element of that name; the writer puts a blank before the "=". */
    private static int attribute(String xml, String element, String name) {
        java.util.regex.Matcher m = java.util.regex.Pattern
                .compile("<" + element + "\\b[^>]*?\\s" + name + "\\s*=\\s*\"(-?\\d+)\"").matcher(xml);
        if (!m.find()) throw new IllegalStateException("no " + element + " " + name + " in " + xml);
        return Integer.parseInt(m.group(1));
    }

    public static void main(String[] args) throws Exception {
        String library = args[0];
        try (Helper helper = new Helper(args[3])) {
            Check.group("StorLock at load");
            Check.isTrue("no StorLock before the library loads", helper.ask("mutex-open StorLock").startsWith("0 "));
            System.load(library);
            String[] opened = helper.ask("mutex-open StorLock").split(" ");
            String id = opened[0];
            Check.isTrue("the load created StorLock", !id.equals("0"));
            // Created unowned: another process takes it at once, while the loading thread is still alive.
            Check.equal("free after the load", "0", helper.ask("wait " + id + " 0"));
            Check.isTrue("released by the other process", helper.ask("release " + id).startsWith("1"));

            TarnDataProc d = new TarnDataProc();
            Check.group("before constructDLL");
            Check.equal("getSystemConfig", -9, d.getSystemConfig().iReturnCode);
            Check.equal("xmlConfigBuffer untouched", null, d.xmlConfigBuffer);

            Check.group("constructDLL on another thread than the loader");
            Check.equal("construct", 0, onOtherThread(d::constructDLL).iReturnCode);
            Check.equal("still free", "0", helper.ask("wait " + id + " 0"));
            helper.ask("release " + id);

            Check.group("no controllers");
            CountHolder count = new CountHolder(-1);
            Check.equal("count result", 0, d.getControllerCount(count).iReturnCode);
            Check.equal("count", 0L, count.value);
            Check.equal("getSystemConfig", 0, d.getSystemConfig().iReturnCode);
            Check.isTrue("an XML text: " + d.xmlConfigBuffer, d.xmlConfigBuffer != null && d.xmlConfigBuffer.startsWith("<"));

            try (Simulator sim = new Simulator(args[1], args[2])) {
                Check.group("simulated SAS controller");
                Check.isTrue("daemon serves: " + sim.banner, sim.banner.contains("serving"));
                Check.equal("count result", 0, d.getControllerCount(count).iReturnCode);
                Check.equal("count", 1L, count.value);
                Check.equal("getSystemConfig", 0, d.getSystemConfig().iReturnCode);
                String xml = d.xmlConfigBuffer;
                Check.isTrue("the array's name in the XML", xml.contains("name =\"Data10\""));
                int controller = attribute(xml, "Controller", "controllerID");
                int logicalDrive = attribute(xml, "LogicalDrive", "logicalDriveID");
                TAddr ctl = TAddr.controller(controller);
                TAddr ld = TAddr.logicalDrive(controller, logicalDrive);

                Check.group("tasks and events");
                d.getTasks(ld);
                Check.isTrue("xmlTasksBuffer: " + d.xmlTasksBuffer, d.xmlTasksBuffer.startsWith("<ProgressCollection> ")
                        && d.xmlTasksBuffer.endsWith(" </ProgressCollection>"));
                Check.equal("events of the controller", 0, d.getEvents(ctl, 0).iReturnCode);
                Check.isTrue("eventsBuffer set", d.eventsBuffer != null);
                d.eventsBuffer = "earlier";
                Check.equal("events of a logical drive", -2, d.getEvents(ld, 0).iReturnCode);
                Check.equal("eventsBuffer emptied", "", d.eventsBuffer);
                d.xmlTasksBuffer = "earlier";
                Check.equal("tasks of the controller", -2, d.getTasks(ctl).iReturnCode);
                Check.isTrue("xmlTasksBuffer still a collection: " + d.xmlTasksBuffer,
                        d.xmlTasksBuffer.equals("") || d.xmlTasksBuffer.startsWith("<ProgressCollection>"));

                Check.group("objects that are not there");
                TAddr missing = TAddr.device(controller, 7, 9);
                TAddr otherController = TAddr.controller(controller + 3);
                Check.equal("identify a missing drive", -2, d.identifyDevice(missing, (short) 0).iReturnCode);
                Check.equal("state of a missing drive", -2, d.setDeviceState(missing, 4).iReturnCode);
                Check.equal("delete a missing logical drive", -2,
                        d.deleteLogicalDrive(TAddr.logicalDrive(controller, 5)).iReturnCode);
                Check.equal("rescan of a logical drive", -2, d.scanForDrives(ld, false).iReturnCode);
                Check.equal("rescan of a missing controller", -2, d.scanForDrives(otherController, true).iReturnCode);
                Check.equal("spare for no logical drive", -2,
                        d.createDedicatedSpare(TAddr.device(controller, 0, 3), new TestSpareList(0)).iReturnCode);
                Check.equal("alarm of a hard drive", -2,
                        d.setAlarmState(TAddr.device(controller, 0, 3), 1).iReturnCode);

                Check.group("StorLock held by another process");
                // The helper holds the mutex; a native on another thread must not finish before it lets go.
                Check.equal("the helper takes StorLock", "0", helper.ask("wait " + id + " 0"));
                long[] finished = new long[1];
                Thread worker = new Thread(() -> {
                    d.getSystemConfig();
                    finished[0] = System.nanoTime();
                });
                worker.start();
                worker.join(200);
                long released = System.nanoTime();
                Check.isTrue("released by the helper", helper.ask("release " + id).startsWith("1"));
                worker.join();
                Check.isTrue("getSystemConfig waited for the helper", finished[0] >= released);
                Check.isTrue("and then built the tree", d.xmlConfigBuffer.contains("Data10"));
            }

            Check.group("after destructDLL");
            Check.equal("destruct", 0, d.destructDLL().iReturnCode);
            d.xmlConfigBuffer = "kept";
            Check.equal("getSystemConfig", -9, d.getSystemConfig().iReturnCode);
            Check.equal("xmlConfigBuffer untouched", "kept", d.xmlConfigBuffer);
            Check.equal("StorLock still there and free", "0", helper.ask("wait " + id + " 0"));
            helper.ask("release " + id);
        }
        Check.finish("BridgeSimTest");
    }
}
