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

    private static int attribute(String xml, String element, String name) {
        int at = xml.indexOf("<" + element);
        if (at < 0) return Integer.MIN_VALUE;
        int end = xml.indexOf('>', at);
        int a = xml.indexOf(" " + name + "=\"", at);
        if (a < 0 || a > end) return Integer.MIN_VALUE;
        int start = a + name.length() + 3;
        return Integer.parseInt(xml.substring(start, xml.indexOf('"', start)));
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
                Check.isTrue("the array's name in the XML", xml.contains("Data10"));
            }
            d.destructDLL();
        }
        Check.finish("BridgeSimTest");
    }
}
