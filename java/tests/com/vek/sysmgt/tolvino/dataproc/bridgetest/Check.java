package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import java.util.Arrays;
import java.util.Objects;

/** Minimal checks for the JVM test programs: failures are listed and the program exits 1. */
final class Check {
    private static boolean failed;
    private static String group = "";

    private Check() {}

    static void group(String name) {
        group = name;
    }

    static void equal(String what, Object expected, Object actual) {
        boolean same = expected instanceof int[] && actual instanceof int[]
                ? Arrays.equals((int[]) expected, (int[]) actual)
                : Objects.equals(expected, actual);
        if (!same) {
            failed = true;
            System.err.println("FAIL [" + group + "] " + what + ": expected <" + show(expected) + "> but was <"
                    + show(actual) + ">");
        }
    }

    static void isTrue(String what, boolean condition) {
        if (!condition) {
            failed = true;
            System.err.println("FAIL [" + group + "] " + what);
        }
    }

    interface Body {
        void run() throws Exception;
    }

    /** Expects the body to throw an exception of the given class. */
    static void raises(String what, Class<? extends Throwable> kind, Body body) {
        try {
            body.run();
            failed = true;
            System.err.println("FAIL [" + group + "] " + what + ": no " + kind.getSimpleName());
        } catch (Throwable t) {
            if (!kind.isInstance(t)) {
                failed = true;
                System.err.println("FAIL [" + group + "] " + what + ": " + t);
            }
        }
    }

    private static String show(Object o) {
        return o instanceof int[] ? Arrays.toString((int[]) o) : String.valueOf(o);
    }

    static void finish(String program) {
        if (failed) {
            System.err.println(program + ": checks failed");
            System.exit(1);
        }
        System.out.println(program + ": all checks passed");
        System.exit(0);
    }
}
