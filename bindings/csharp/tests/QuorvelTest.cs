// Tests of Quorvel.cs against the real library over the simulated runtime.
// Usage: QuorvelTest.exe documents|collection|errors WORK_DIR
// "documents" also writes each raw document and what the binding read from it into WORK_DIR,
// for check_documents.py to compare with the same documents parsed by another reader.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Quorvel;

static class Sim
{
    const string Runtime = "quorvel_sim";
    [DllImport(Runtime)] internal static extern int quorvelSimLoad(string path);
    [DllImport(Runtime)] internal static extern void quorvelSimSetPacing(int mode);
    [DllImport(Runtime)] internal static extern void quorvelSimSetLoop(int on);
    [DllImport(Runtime)] internal static extern int quorvelSimWaitDrained(int timeoutMs);
    [DllImport(Runtime)] internal static extern int quorvelSimFramesServed();
    [DllImport(Runtime)] internal static extern int quorvelSimLiveObjects();
    [DllImport(Runtime)] internal static extern int quorvelSimReleaseErrors();
    [DllImport(Runtime)] internal static extern void quorvelSimFailNext(string operation, int code);
    [DllImport(Runtime)] internal static extern void quorvelSimReset();
    internal const int Stepped = 0;
}

static class QuorvelTest
{
    static int failures;
    static string workDir;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.Error.WriteLine("FAILED: " + what);
        ++failures;
    }

    static string Num(double value)
    {
        return value.ToString("0.###", CultureInfo.InvariantCulture);
    }

    // A tracked body whose joints all differ; states gives each joint's TrackingState.
    static string BodyJson(long id, double offset, int[] states, int handLeft, int handRight)
    {
        var joints = new StringBuilder();
        var orientations = new StringBuilder();
        for (int k = 0; k < 25; ++k)
        {
            if (k > 0) { joints.Append(','); orientations.Append(','); }
            joints.AppendFormat("[{0},{1},{2},{3}]", Num(0.1 * k - 1.2 + offset), Num(0.05 * k + 0.3),
                                Num(2.0 + 0.01 * k + offset), states == null ? 2 : states[k]);
            orientations.AppendFormat("[{0},{1},{2},{3}]", Num(0.01 * k), Num(-0.02 * k), Num(0.03 * k),
                                      Num(1.0 - 0.01 * k));
        }
        return string.Format(CultureInfo.InvariantCulture,
            "{{\"id\":{0},\"joints\":[{1}],\"orientations\":[{2}],\"handLeft\":{3},\"handRight\":{4}}}",
            id < 0 ? ((ulong)id).ToString(CultureInfo.InvariantCulture) : id.ToString(CultureInfo.InvariantCulture),
            joints, orientations, handLeft, handRight);
    }

    static void Load(string name, params string[] lines)
    {
        string path = Path.Combine(workDir, name);
        File.WriteAllText(path, string.Join("\n", lines) + "\n");
        Check(Sim.quorvelSimLoad(path) == 0, "recording " + name + " loads");
        Sim.quorvelSimSetPacing(Sim.Stepped);
    }

    static void CheckNothingLeaked(string when)
    {
        Check(Sim.quorvelSimLiveObjects() == 0, "no live runtime object " + when);
        Check(Sim.quorvelSimReleaseErrors() == 0, "no double release " + when);
    }

    static List<Frame> Drain(Sensor sensor)
    {
        var frames = new List<Frame>();
        Frame frame;
        while (sensor.TryGetFrame(out frame)) frames.Add(frame);
        return frames;
    }

    // One line per frame, values as the binding read them (NaN as null), for the checker.
    static string Dump(Frame frame)
    {
        var line = new StringBuilder();
        line.AppendFormat(CultureInfo.InvariantCulture, "[{0},{1},{2},[", frame.Number,
                          Value(frame.CameraHeight), Value(frame.FloorClipPlane));
        for (int b = 0; b < frame.Bodies.Count; ++b)
        {
            var body = frame.Bodies[b];
            if (b > 0) line.Append(',');
            line.AppendFormat(CultureInfo.InvariantCulture, "[{0},{1},{2},[", body.Id,
                              (int)body.HandLeft, (int)body.HandRight);
            for (int k = 0; k < Body.JointCount; ++k)
            {
                var joint = body.Joints[k];
                if (k > 0) line.Append(',');
                line.AppendFormat(CultureInfo.InvariantCulture, "[{0},{1},{2},{3},{4},{5},{6},{7},{8}]",
                    (int)joint.Type, (int)joint.State, Value(joint.Location.X), Value(joint.Location.Y),
                    Value(joint.Location.Z), Value(joint.Rotation.X), Value(joint.Rotation.Y),
                    Value(joint.Rotation.Z), Value(joint.Rotation.W));
            }
            line.Append("]]");
        }
        line.Append("]]");
        return line.ToString();
    }

    static string Value(double value)
    {
        return double.IsNaN(value) || double.IsInfinity(value) ? "null"
            : value.ToString("G17", CultureInfo.InvariantCulture);
    }

    static string Value(Vec4 value)
    {
        return "[" + Value(value.X) + "," + Value(value.Y) + "," + Value(value.Z) + "," + Value(value.W) + "]";
    }

    static List<Frame> Track(bool tPose, bool mirror, bool worldSpace)
    {
        using (var sensor = new Sensor(tPose, mirror, worldSpace))
        {
            sensor.BeginTracking();
            Check(Sim.quorvelSimWaitDrained(30000) == 1, "the recording drains");
            sensor.EndTracking();
            var frames = Drain(sensor);
            Check(sensor.ReceivedDocuments == frames.Count, "every received document is queued");
            return frames;
        }
    }

    static void Documents()
    {
        const string floor = "\"floorClipPlane\":[0,0.96,-0.28,0.9]";
        var states = new int[25];
        for (int k = 0; k < 25; ++k) states[k] = new[] { 2, 1, 0, 7 }[k % 4];
        long bigId = unchecked((long)0x8000000000000005UL);
        Load("varied.jsonl",
             "{" + floor + ",\"bodies\":[" + BodyJson(11, 0, null, 2, 3) + "]}",
             "{" + floor + ",\"bodies\":[]}",
             "{" + floor + ",\"bodies\":[" + BodyJson(11, 0.25, null, 2, 3) + "," + BodyJson(bigId, -0.5, null, 3, 2) + "]}",
             "{" + floor + ",\"bodies\":[" + BodyJson(12, 0.125, states, 0, 4) + "]}",
             "{" + floor + ",\"bodies\":[{\"tracked\":false}," + BodyJson(13, 0, null, 1, 9) + "]}");
        var dump = new StringBuilder();
        int index = 0;
        foreach (bool mirror in new[] { true, false })
        {
            foreach (bool worldSpace in new[] { false, true })
            {
                var frames = Track(false, mirror, worldSpace);
                Check(frames.Count == 4, "four documents delivered, got " + frames.Count);
                if (frames.Count != 4) continue;
                Check(frames[0].Number == 0 && frames[1].Number == 2 && frames[3].Number == 4, "frame numbers");
                Check(frames[0].CameraHeight == 0.9, "camera height");
                Check(frames[1].Bodies.Count == 2 && frames[1].Bodies[1].Id == bigId, "a large id reads as signed");
                Check(frames[2].Bodies[0][JointType.Neck].State == TrackingState.NotTracked
                      && frames[2].Bodies[0][JointType.Head].State == TrackingState.Unknown, "tracking states");
                Check(frames[2].Bodies[0].HandLeft == HandState.Unknown
                      && frames[2].Bodies[0].HandRight == HandState.Lasso, "hand states");
                Check(frames[3].Bodies[0].Id == 13 && frames[3].Bodies[0].HandRight == HandState.Unknown,
                      "the untracked slot is skipped");
                // Joint 3 (Head) of the first body: y is the camera's as recorded, unless in world space.
                if (!worldSpace) Check(frames[0].Bodies[0][JointType.Head].Location.Y == 0.45, "head height");
                foreach (var frame in frames)
                {
                    File.WriteAllText(Path.Combine(workDir, string.Format("raw-{0:D3}.json", index++)), frame.Text);
                    dump.Append(Dump(frame)).Append('\n');
                }
            }
        }
        // World space over a floor plane of zeros: the library writes null, the binding reads NaN.
        Load("zero-floor.jsonl", "{\"floorClipPlane\":[0,0,0,0],\"bodies\":[" + BodyJson(5, 0, null, 2, 2) + "]}");
        var zero = Track(false, true, true);
        Check(zero.Count == 1 && double.IsNaN(zero[0].Bodies[0][JointType.Head].Location.Y), "null reads as NaN");
        foreach (var frame in zero)
        {
            File.WriteAllText(Path.Combine(workDir, string.Format("raw-{0:D3}.json", index++)), frame.Text);
            dump.Append(Dump(frame)).Append('\n');
        }
        File.WriteAllText(Path.Combine(workDir, "parsed.jsonl"), dump.ToString());
        CheckNothingLeaked("after the runs");
    }

    // The delegate the library calls must outlive every collection during a run, and Dispose
    // must stop delivery.
    static void Collection()
    {
        Load("loop.jsonl", "{\"floorClipPlane\":[0,1,0,0.875],\"bodies\":[" + BodyJson(3, 0, null, 2, 2) + "]}");
        Sim.quorvelSimSetLoop(1);
        var sensor = StartUnreferenced();
        int taken = 0;
        Frame frame;
        while (taken < 300)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            while (sensor.TryGetFrame(out frame))
            {
                Check(frame.Bodies.Count == 1 && frame.Bodies[0].Id == 3, "frame content during collections");
                ++taken;
            }
        }
        sensor.Dispose();
        long received = sensor.ReceivedDocuments;
        int served = Sim.quorvelSimFramesServed();
        CheckNothingLeaked("after Dispose");
        for (int i = 0; i < 20; ++i)
        {
            GC.Collect();
            Thread.Sleep(1);
        }
        Check(sensor.ReceivedDocuments == received, "no document after Dispose");
        Check(Sim.quorvelSimFramesServed() == served, "no frame acquired after Dispose");
        Check(taken + sensor.PendingFrames == received, "every received document queued");
        Check(sensor.CameraHeightMillimetres == 875, "camera height from Dispose");
    }

    // The caller keeps no reference to the delegate; only the binding does.
    static Sensor StartUnreferenced()
    {
        var sensor = new Sensor();
        sensor.BeginTracking();
        return sensor;
    }

    static void ExpectCode(Action action, string function, int code, string what)
    {
        try
        {
            action();
            Check(false, what + ": no exception");
        }
        catch (QuorvelException e)
        {
            Check(e.Code == code && e.Function == function,
                  string.Format("{0}: {1} 0x{2:X8}, expected {3} 0x{4:X8}", what, e.Function, e.Code, function, code));
            Check(e.Message.Contains(code.ToString("X8")), what + ": the message names the code");
        }
    }

    static void Errors()
    {
        Load("one.jsonl", "{\"floorClipPlane\":[0,1,0,0.9],\"bodies\":[" + BodyJson(1, 0, null, 2, 2) + "]}");
        var closed = new Sensor();
        Check(closed.Close() == -1000, "no height measured");
        ExpectCode(closed.BeginTracking, "beginBodyTracking", QuorvelException.E_ABORT, "begin after close");
        CheckNothingLeaked("after begin without a sensor");

        var failures = new[]
        {
            new { Operation = "GetDefaultKinectSensor", Code = QuorvelException.E_FAIL, Function = "openSensor" },
            new { Operation = "Open", Code = unchecked((int)0x80070015), Function = "openSensor" },
            new { Operation = "get_BodyFrameSource", Code = unchecked((int)0x8007000E), Function = "beginBodyTracking" },
            new { Operation = "OpenReader", Code = QuorvelException.E_FAIL, Function = "beginBodyTracking" },
        };
        foreach (var failure in failures)
        {
            Sim.quorvelSimFailNext(failure.Operation, failure.Code);
            ExpectCode(() => { using (var sensor = new Sensor()) sensor.BeginTracking(); },
                       failure.Function, failure.Code, failure.Operation + " failing");
            CheckNothingLeaked("after " + failure.Operation + " failed");
            Check(Track(false, true, false).Count == 1, "tracking works after " + failure.Operation + " failed");
        }

        using (var sensor = new Sensor())
        {
            sensor.BeginTracking();
            ExpectCode(sensor.BeginTracking, "beginBodyTracking", QuorvelException.E_ILLEGAL_METHOD_CALL, "second begin");
            Check(Sim.quorvelSimWaitDrained(30000) == 1, "the first run goes on");
            sensor.EndTracking();
            Check(Drain(sensor).Count == 1, "the first run delivers");
            try
            {
                new Sensor();
                Check(false, "a second open Sensor is refused");
            }
            catch (InvalidOperationException)
            {
            }
        }
        CheckNothingLeaked("at the end");
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: QuorvelTest.exe documents|collection|errors WORK_DIR");
            return 2;
        }
        workDir = args[1];
        Directory.CreateDirectory(workDir);
        switch (args[0])
        {
            case "documents": Documents(); break;
            case "collection": Collection(); break;
            case "errors": Errors(); break;
            default: Console.Error.WriteLine("unknown case " + args[0]); return 2;
        }
        Sim.quorvelSimReset();
        Console.WriteLine("csharp {0}: {1}", args[0], failures == 0 ? "passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
