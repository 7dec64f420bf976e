package com.vek.sysmgt.tolvino.agent;

import java.io.FileWriter;
import java.io.IOException;
import java.io.PrintWriter;
import java.util.concurrent.CountDownLatch;

/**
 * Stands in for the management agent inside agentsvc's tests. {@code main} notes that it ran (with its
 * argument count and the VM properties agentsvc sets) in "agent/agent.log" under the machine root
 * (STOR_ROOT), then runs until {@code cleanup()} is called, or returns at once when the environment
 * holds STOR_AGENT_MAIN_RETURNS=1. STOR_AGENT_RETURN_DELAY_MS=N makes it take N more milliseconds to
 * return after the clean-up; STOR_AGENT_IGNORES_CLEANUP=1 makes it run on after the clean-up.
 */
public final class ManagementAgent {
    private static final CountDownLatch stopped = new CountDownLatch(1);

    private ManagementAgent() {}

    private static synchronized void note(String line) {
        String root = System.getenv("STOR_ROOT");
        if (root == null) {
            return;
        }
        java.io.File folder = new java.io.File(root, "agent");
        folder.mkdirs();
        try (PrintWriter out = new PrintWriter(new FileWriter(new java.io.File(folder, "agent.log"), true))) {
            out.println(line);
        } catch (IOException e) {
            System.err.println("agent log: " + e);
        }
    }

    public static void main(String[] args) throws InterruptedException {
        note("main " + args.length + " language=" + System.getProperty("user.language") + " region="
                + System.getProperty("user.region") + " classpath-has-Pelcora="
                + System.getProperty("java.class.path").contains("Pelcora.jar") + " thread="
                + Thread.currentThread().isDaemon());
        if (!"1".equals(System.getenv("STOR_AGENT_MAIN_RETURNS"))) {
            stopped.await();
        }
        if ("1".equals(System.getenv("STOR_AGENT_IGNORES_CLEANUP"))) {
            new CountDownLatch(1).await();
        }
        String delay = System.getenv("STOR_AGENT_RETURN_DELAY_MS");
        if (delay != null) {
            Thread.sleep(Long.parseLong(delay));
        }
        note("main returns");
    }

    public static void cleanup() {
        note("cleanup");
        stopped.countDown();
    }
}
