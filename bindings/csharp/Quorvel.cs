// Quorvel for C#: live body-skeleton frames from a depth sensor, in one file to drop into a
// project (a game engine's scripts, or any .NET or Mono program). The native library
// Quorvel_x64 (Quorvel_x64.dll, libQuorvel_x64.so) must be where the runtime finds native
// libraries: beside the program, in the engine's plug-in folder, or on the library path.
//
//     using (var sensor = new Quorvel.Sensor(tPose: false, mirror: true, worldSpace: false))
//     {
//         sensor.BeginTracking();
//         // Once per game frame, on the main thread:
//         Quorvel.Frame frame;
//         while (sensor.TryGetFrame(out frame))
//             foreach (var body in frame.Bodies)
//                 Use(body.Id, body[Quorvel.JointType.Head].Location);
//     }
//
// Documents arrive on the library's worker thread. The callback copies and parses each one
// there and queues the frame; the main thread takes frames from the queue. Disposing ends
// tracking (no frame is queued after that) and closes the sensor.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Quorvel
{
    public enum JointType
    {
        SpineBase = 0, SpineMid = 1, Neck = 2, Head = 3, ShoulderLeft = 4, ElbowLeft = 5,
        WristLeft = 6, HandLeft = 7, ShoulderRight = 8, ElbowRight = 9, WristRight = 10,
        HandRight = 11, HipLeft = 12, KneeLeft = 13, AnkleLeft = 14, FootLeft = 15, HipRight = 16,
        KneeRight = 17, AnkleRight = 18, FootRight = 19, SpineShoulder = 20, HandTipLeft = 21,
        ThumbLeft = 22, HandTipRight = 23, ThumbRight = 24,
    }

    // Unknown: the document named a state outside the sensor's three.
    public enum TrackingState { Unknown = -1, NotTracked = 0, Inferred = 1, Tracked = 2 }

    public enum HandState { Unknown = 0, NotTracked = 1, Open = 2, Closed = 3, Lasso = 4 }

    // A location in metres. Numbers the library could not compute read as double.NaN.
    public struct Vec3
    {
        public readonly double X, Y, Z;
        public Vec3(double x, double y, double z) { X = x; Y = y; Z = z; }
        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0}, {1}, {2})", X, Y, Z);
        }
    }

    // A rotation quaternion, or the floor plane (x, y, z, w).
    public struct Vec4
    {
        public readonly double X, Y, Z, W;
        public Vec4(double x, double y, double z, double w) { X = x; Y = y; Z = z; W = w; }
        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0}, {1}, {2}, {3})", X, Y, Z, W);
        }
    }

    public sealed class Joint
    {
        public readonly JointType Type;
        public readonly TrackingState State;
        public readonly Vec3 Location;
        public readonly Vec4 Rotation;
        public Joint(JointType type, TrackingState state, Vec3 location, Vec4 rotation)
        {
            Type = type; State = state; Location = location; Rotation = rotation;
        }
    }

    public sealed class Body
    {
        public const int JointCount = 25;
        // The tracking id as the document writes it (signed 64-bit).
        public readonly long Id;
        // Indexed by JointType.
        public readonly IList<Joint> Joints;
        public readonly HandState HandLeft;
        public readonly HandState HandRight;
        public Body(long id, IList<Joint> joints, HandState handLeft, HandState handRight)
        {
            Id = id; Joints = joints; HandLeft = handLeft; HandRight = handRight;
        }
        public Joint this[JointType type] { get { return Joints[(int)type]; } }
    }

    public sealed class Frame
    {
        public readonly Vec4 FloorClipPlane;
        // Metres; -1 until the library has measured it.
        public readonly double CameraHeight;
        public readonly int Number;
        public readonly IList<Body> Bodies;
        // The document exactly as the library delivered it.
        public readonly string Text;

        public Frame(Vec4 floorClipPlane, double cameraHeight, int number, IList<Body> bodies,
                     string text)
        {
            FloorClipPlane = floorClipPlane; CameraHeight = cameraHeight; Number = number;
            Bodies = bodies; Text = text;
        }

        // Parses one frame document; FormatException when the text is not one.
        public static Frame Parse(string text)
        {
            var document = Json.Object(Json.Parse(text), "document");
            var bodies = new List<Body>();
            foreach (var item in Json.Array(Json.Member(document, "bodies"), "bodies"))
            {
                var body = Json.Object(item, "body");
                var joints = new Joint[Body.JointCount];
                foreach (var entry in Json.Object(Json.Member(body, "joints"), "joints"))
                {
                    JointType type;
                    if (!Names.Joints.TryGetValue(entry.Key, out type))
                        throw new FormatException("unknown joint \"" + entry.Key + "\"");
                    var joint = Json.Object(entry.Value, entry.Key);
                    joints[(int)type] = new Joint(type,
                        Names.Tracking(Json.String(Json.Member(joint, "state"), "state")),
                        Json.Vec3(Json.Member(joint, "location")),
                        Json.Vec4(Json.Member(joint, "rotation")));
                }
                for (int k = 0; k < Body.JointCount; ++k)
                {
                    if (joints[k] == null)
                        throw new FormatException("body without joint " + (JointType)k);
                }
                var hands = Json.Object(Json.Member(body, "hands"), "hands");
                bodies.Add(new Body(Json.Int64(Json.Member(body, "id"), "id"), Array.AsReadOnly(joints),
                    Names.Hand(Json.String(Json.Member(hands, "left"), "left")),
                    Names.Hand(Json.String(Json.Member(hands, "right"), "right"))));
            }
            return new Frame(Json.Vec4(Json.Member(document, "floorClipPlane")),
                Json.Double(Json.Member(document, "cameraHeight"), "cameraHeight"),
                checked((int)Json.Int64(Json.Member(document, "frame"), "frame")),
                bodies.AsReadOnly(), text);
        }
    }

    // A call of the library failed; Code is its HRESULT.
    public sealed class QuorvelException : Exception
    {
        public const int E_POINTER = unchecked((int)0x80004003);
        public const int E_ABORT = unchecked((int)0x80004004);
        public const int E_FAIL = unchecked((int)0x80004005);
        public const int E_ILLEGAL_METHOD_CALL = unchecked((int)0x8000000E);

        public readonly int Code;
        public readonly string Function;

        public QuorvelException(string function, int code)
            : base(string.Format(CultureInfo.InvariantCulture, "{0} failed with 0x{1:X8}{2}",
                                 function, code, CodeName(code)))
        {
            Function = function;
            Code = code;
            HResult = code;
        }

        static string CodeName(int code)
        {
            switch (code)
            {
                case E_POINTER: return " (E_POINTER)";
                case E_ABORT: return " (E_ABORT: no sensor is open)";
                case E_FAIL: return " (E_FAIL)";
                case E_ILLEGAL_METHOD_CALL: return " (E_ILLEGAL_METHOD_CALL)";
                default: return "";
            }
        }
    }

    public sealed class Sensor : IDisposable
    {
        // The library holds one sensor and one callback per process. The delegate of the
        // tracking sensor stays referenced here until EndTracking has returned, so the
        // collector never frees what the library calls, even if the Sensor itself is dropped.
        static readonly object processLock = new object();
        static Sensor openSensor;
        static Native.BodyFrameCallback activeCallback;

        // A worker calling into a domain that is going away would crash the process (an
        // editor's script reload, or the program's exit without Dispose).
        static Sensor()
        {
            EventHandler closeOpenSensor = delegate
            {
                var sensor = openSensor;
                if (sensor != null) sensor.Close();
            };
            AppDomain.CurrentDomain.DomainUnload += closeOpenSensor;
            AppDomain.CurrentDomain.ProcessExit += closeOpenSensor;
        }

        readonly Native.BodyFrameCallback callback;
        readonly ConcurrentQueue<Frame> frames = new ConcurrentQueue<Frame>();
        Exception callbackError;
        long received;
        bool open;
        bool tracking;

        public Sensor(bool tPose = false, bool mirror = true, bool worldSpace = false)
        {
            callback = Receive;
            lock (processLock)
            {
                if (openSensor != null)
                    throw new InvalidOperationException("a Sensor is already open in this process");
                int code = Native.OpenSensor(tPose ? (byte)'T' : (byte)0, mirror ? (byte)'T' : (byte)'F',
                                             worldSpace ? (byte)'W' : (byte)'C');
                if (code < 0)
                {
                    // A sensor obtained but not opened is still held by the library: release it.
                    Native.CloseSensor();
                    throw new QuorvelException("openSensor", code);
                }
                open = true;
                openSensor = this;
            }
        }

        public bool IsOpen { get { return open; } }
        public bool IsTracking { get { return tracking; } }
        // Documents received by the callback since the sensor was opened.
        public long ReceivedDocuments { get { return Interlocked.Read(ref received); } }
        public int PendingFrames { get { return frames.Count; } }
        // Millimetres, set by Close (and Dispose); -1000 when none was measured.
        public int CameraHeightMillimetres { get; private set; }

        public void BeginTracking()
        {
            lock (processLock)
            {
                if (!open && openSensor != null)
                    throw new QuorvelException("beginBodyTracking", QuorvelException.E_ABORT);
                int code = Native.BeginBodyTracking(callback);
                if (code < 0) throw new QuorvelException("beginBodyTracking", code);
                activeCallback = callback;
                tracking = true;
            }
        }

        // When it returns, the callback is not called again.
        public void EndTracking()
        {
            lock (processLock)
            {
                if (open) Native.EndBodyTracking();
                StopKeeping();
            }
        }

        // Ends tracking, closes the sensor, returns the camera height in millimetres.
        public int Close()
        {
            lock (processLock)
            {
                if (!open) return CameraHeightMillimetres;
                CameraHeightMillimetres = Native.CloseSensor();
                open = false;
                openSensor = null;
                StopKeeping();
                return CameraHeightMillimetres;
            }
        }

        public void Dispose()
        {
            Close();
        }

        // Takes the oldest queued frame. Throws if a document could not be parsed.
        public bool TryGetFrame(out Frame frame)
        {
            var error = Interlocked.Exchange(ref callbackError, null);
            if (error != null) throw new FormatException("a frame document could not be read", error);
            return frames.TryDequeue(out frame);
        }

        void StopKeeping()
        {
            if (tracking && ReferenceEquals(activeCallback, callback)) activeCallback = null;
            tracking = false;
            GC.KeepAlive(callback);
        }

        // On the library's worker thread. The text is valid only during the call: copy it, and
        // let no exception reach native code.
        void Receive(IntPtr document)
        {
            try
            {
                string text = Marshal.PtrToStringAnsi(document);
                Interlocked.Increment(ref received);
                frames.Enqueue(Frame.Parse(text));
            }
            catch (Exception e)
            {
                Interlocked.CompareExchange(ref callbackError, e, null);
            }
        }
    }

    // The four functions under their exported names: Microsoft's C++ decorations on Windows,
    // the Itanium ones elsewhere. The runtime maps "Quorvel_x64" to the platform's file name.
    static class Native
    {
        const string Library = "Quorvel_x64";
        static readonly bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void BodyFrameCallback(IntPtr document);

        internal static int OpenSensor(byte tPose, byte mirror, byte worldSpace)
        {
            return windows ? Windows.openSensor(tPose, mirror, worldSpace)
                           : Itanium.openSensor(tPose, mirror, worldSpace);
        }
        internal static int BeginBodyTracking(BodyFrameCallback callback)
        {
            return windows ? Windows.beginBodyTracking(callback) : Itanium.beginBodyTracking(callback);
        }
        internal static void EndBodyTracking()
        {
            if (windows) Windows.endBodyTracking(); else Itanium.endBodyTracking();
        }
        internal static int CloseSensor()
        {
            return windows ? Windows.closeSensor() : Itanium.closeSensor();
        }

        // The entry points are the names of api/exports.txt (the test export_names_agree checks them).
        static class Windows
        {
            [DllImport(Library, EntryPoint = "?openSensor@@YAJDDD@Z", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int openSensor(byte tPose, byte mirror, byte worldSpace);
            [DllImport(Library, EntryPoint = "?beginBodyTracking@@YAJP6AXPEAD@Z@Z", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int beginBodyTracking(BodyFrameCallback callback);
            [DllImport(Library, EntryPoint = "?endBodyTracking@@YAXXZ", CallingConvention = CallingConvention.Cdecl)]
            internal static extern void endBodyTracking();
            [DllImport(Library, EntryPoint = "?closeSensor@@YAJXZ", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int closeSensor();
        }

        static class Itanium
        {
            [DllImport(Library, EntryPoint = "_Z10openSensorccc", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int openSensor(byte tPose, byte mirror, byte worldSpace);
            [DllImport(Library, EntryPoint = "_Z17beginBodyTrackingPFvPcE", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int beginBodyTracking(BodyFrameCallback callback);
            [DllImport(Library, EntryPoint = "_Z15endBodyTrackingv", CallingConvention = CallingConvention.Cdecl)]
            internal static extern void endBodyTracking();
            [DllImport(Library, EntryPoint = "_Z11closeSensorv", CallingConvention = CallingConvention.Cdecl)]
            internal static extern int closeSensor();
        }
    }

    static class Names
    {
        internal static readonly Dictionary<string, JointType> Joints = MakeJoints();

        static Dictionary<string, JointType> MakeJoints()
        {
            var joints = new Dictionary<string, JointType>();
            foreach (JointType type in Enum.GetValues(typeof(JointType))) joints.Add(type.ToString(), type);
            return joints;
        }

        internal static TrackingState Tracking(string name)
        {
            switch (name)
            {
                case "Not Tracked": return TrackingState.NotTracked;
                case "Inferred": return TrackingState.Inferred;
                case "Tracked": return TrackingState.Tracked;
                default: return TrackingState.Unknown;
            }
        }

        internal static HandState Hand(string name)
        {
            switch (name)
            {
                case "Not Tracked": return HandState.NotTracked;
                case "Open": return HandState.Open;
                case "Closed": return HandState.Closed;
                case "Lasso": return HandState.Lasso;
                default: return HandState.Unknown;
            }
        }
    }

    // A small JSON reader (RFC 8259): objects as dictionaries, arrays as lists, strings,
    // numbers kept as their text (so 64-bit ids stay exact), true, false and null.
    static class Json
    {
        internal sealed class Number
        {
            internal readonly string Text;
            internal Number(string text) { Text = text; }
        }

        internal static object Parse(string text)
        {
            int at = 0;
            object value = Value(text, ref at);
            SkipSpace(text, ref at);
            if (at != text.Length) throw Error(text, at, "text after the value");
            return value;
        }

        internal static Dictionary<string, object> Object(object value, string what)
        {
            var result = value as Dictionary<string, object>;
            if (result == null) throw new FormatException(what + ": an object was expected");
            return result;
        }

        internal static List<object> Array(object value, string what)
        {
            var result = value as List<object>;
            if (result == null) throw new FormatException(what + ": an array was expected");
            return result;
        }

        internal static string String(object value, string what)
        {
            var result = value as string;
            if (result == null) throw new FormatException(what + ": a string was expected");
            return result;
        }

        internal static object Member(Dictionary<string, object> obj, string key)
        {
            object value;
            if (!obj.TryGetValue(key, out value)) throw new FormatException("no \"" + key + "\"");
            return value;
        }

        // The library writes numbers it could not compute as null.
        internal static double Double(object value, string what)
        {
            if (value == null) return double.NaN;
            var number = value as Number;
            if (number == null) throw new FormatException(what + ": a number was expected");
            return double.Parse(number.Text, NumberStyles.Float, CultureInfo.InvariantCulture);
        }

        internal static long Int64(object value, string what)
        {
            var number = value as Number;
            if (number == null) throw new FormatException(what + ": an integer was expected");
            return long.Parse(number.Text, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture);
        }

        internal static Vec3 Vec3(object value)
        {
            var obj = Object(value, "vector");
            return new Vec3(Double(Member(obj, "x"), "x"), Double(Member(obj, "y"), "y"),
                            Double(Member(obj, "z"), "z"));
        }

        internal static Vec4 Vec4(object value)
        {
            var obj = Object(value, "quaternion");
            return new Vec4(Double(Member(obj, "x"), "x"), Double(Member(obj, "y"), "y"),
                            Double(Member(obj, "z"), "z"), Double(Member(obj, "w"), "w"));
        }

        static FormatException Error(string text, int at, string what)
        {
            return new FormatException(string.Format(CultureInfo.InvariantCulture,
                "JSON at character {0}: {1}", at, what));
        }

        static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
                ++at;
        }

        static void Expect(string text, ref int at, char c)
        {
            SkipSpace(text, ref at);
            if (at >= text.Length || text[at] != c) throw Error(text, at, "'" + c + "' expected");
            ++at;
        }

        static object Value(string text, ref int at)
        {
            SkipSpace(text, ref at);
            if (at >= text.Length) throw Error(text, at, "a value expected");
            char c = text[at];
            if (c == '{')
            {
                ++at;
                var obj = new Dictionary<string, object>();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == '}') { ++at; return obj; }
                while (true)
                {
                    SkipSpace(text, ref at);
                    if (at >= text.Length || text[at] != '"') throw Error(text, at, "a key expected");
                    string key = StringToken(text, ref at);
                    Expect(text, ref at, ':');
                    obj[key] = Value(text, ref at);
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',') { ++at; continue; }
                    Expect(text, ref at, '}');
                    return obj;
                }
            }
            if (c == '[')
            {
                ++at;
                var list = new List<object>();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ']') { ++at; return list; }
                while (true)
                {
                    list.Add(Value(text, ref at));
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',') { ++at; continue; }
                    Expect(text, ref at, ']');
                    return list;
                }
            }
            if (c == '"') return StringToken(text, ref at);
            if (c == '-' || (c >= '0' && c <= '9')) return NumberToken(text, ref at);
            if (Word(text, ref at, "true")) return true;
            if (Word(text, ref at, "false")) return false;
            if (Word(text, ref at, "null")) return null;
            throw Error(text, at, "unexpected character");
        }

        static bool Word(string text, ref int at, string word)
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) != 0) return false;
            at += word.Length;
            return true;
        }

        static Number NumberToken(string text, ref int at)
        {
            int start = at;
            if (text[at] == '-') ++at;
            int digits = at;
            while (at < text.Length && char.IsDigit(text[at])) ++at;
            if (at == digits) throw Error(text, at, "digits expected");
            if (at < text.Length && text[at] == '.')
            {
                ++at;
                int fraction = at;
                while (at < text.Length && char.IsDigit(text[at])) ++at;
                if (at == fraction) throw Error(text, at, "fraction digits expected");
            }
            if (at < text.Length && (text[at] == 'e' || text[at] == 'E'))
            {
                ++at;
                if (at < text.Length && (text[at] == '+' || text[at] == '-')) ++at;
                int exponent = at;
                while (at < text.Length && char.IsDigit(text[at])) ++at;
                if (at == exponent) throw Error(text, at, "exponent digits expected");
            }
            return new Number(text.Substring(start, at - start));
        }

        static string StringToken(string text, ref int at)
        {
            ++at;  // the opening quote
            var result = new StringBuilder();
            while (true)
            {
                if (at >= text.Length) throw Error(text, at, "unterminated string");
                char c = text[at++];
                if (c == '"') return result.ToString();
                if (c != '\\') { result.Append(c); continue; }
                if (at >= text.Length) throw Error(text, at, "unterminated escape");
                char e = text[at++];
                switch (e)
                {
                    case '"': case '\\': case '/': result.Append(e); break;
                    case 'b': result.Append('\b'); break;
                    case 'f': result.Append('\f'); break;
                    case 'n': result.Append('\n'); break;
                    case 'r': result.Append('\r'); break;
                    case 't': result.Append('\t'); break;
                    case 'u':
                        if (at + 4 > text.Length) throw Error(text, at, "short \\u escape");
                        result.Append((char)int.Parse(text.Substring(at, 4), NumberStyles.HexNumber,
                                                      CultureInfo.InvariantCulture));
                        at += 4;
                        break;
                    default: throw Error(text, at - 1, "unknown escape");
                }
            }
        }
    }
}
