using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Security;

namespace QarMsg61
{
    /// <summary>The C interface, qarmsg61c.h. Every argument is blittable,
    /// so that a call costs no marshalling.</summary>
    [SuppressUnmanagedCodeSecurity]
    internal static unsafe class Native
    {
        // "qarmsg61c": qarmsg61c.dll on Windows, libqarmsg61c.so elsewhere,
        // the unversioned name, as .NET and mono look for it
        internal const string Lib = "qarmsg61c";

        internal const int OK = 0, REFUSED = 1, EINVAL = 2, ENOMEM = 3, INCOMPLETE = 4, TOOLONG = 5;
        internal const int STREAM_READ = 0, STREAM_PARSE = 1;

        [StructLayout(LayoutKind.Sequential)]
        internal struct Text
        {
            internal byte* Data;
            internal UIntPtr Size;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void TraceFn(IntPtr user, IntPtr text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ReleaseFn(IntPtr user);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qarmsg_version();

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qarmsg_result_text(int result);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr qarmsg_kind_count();

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_kind_at(UIntPtr i, out int code, out IntPtr tag, out IntPtr name);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr qarmsg_kind_field_count(int code);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_kind_field(int code, UIntPtr i, out int field);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qarmsg_field_name(int field);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_field_is_list(int field);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_record_new(int code, out IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qarmsg_record_free(IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_record_code(IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_record_set(IntPtr rec, int field, byte* data, UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_record_append(IntPtr rec, int field, byte* data, UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr qarmsg_record_count(IntPtr rec, int field);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_record_get(IntPtr rec, int field, UIntPtr i, out byte* data, out UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_build(IntPtr rec, out Text text);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qarmsg_text_free(ref Text text);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_parse(byte* text, UIntPtr size, out IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_read(byte* text, UIntPtr size, out IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_new(int mode, UIntPtr maxMessage, out StreamHandle stream);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qarmsg_stream_free(IntPtr stream);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_feed(StreamHandle stream, byte* data, UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_next(StreamHandle stream, out IntPtr rec);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_position(StreamHandle stream, out UIntPtr number, out UIntPtr offset);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_trace(StreamHandle stream, out byte* text, out UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_stream_end(StreamHandle stream, out UIntPtr pending);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_last_trace(out byte* text, out UIntPtr size);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_set_trace_sink(TraceFn fn, IntPtr user, ReleaseFn release);

        internal static string Utf8(byte* text, UIntPtr size)
        {
            long n = (long)size.ToUInt64();
            if (text == null || n == 0)
                return "";
            var bytes = new byte[n];
            Marshal.Copy((IntPtr)text, bytes, 0, bytes.Length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        internal static string CString(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return null;
            int n = 0;
            while (((byte*)text)[n] != 0)
                ++n;
            return Utf8((byte*)text, (UIntPtr)n);
        }

        /// <summary>The calling thread's last trace: every trace of its last
        /// build, parse or read.</summary>
        internal static string LastTrace()
        {
            byte* text;
            UIntPtr size;
            return qarmsg_last_trace(out text, out size) == OK ? Utf8(text, size) : "";
        }
    }

    /// <summary>A qarmsg_stream, freed once whatever happens to its owner.</summary>
    internal sealed class StreamHandle : SafeHandle
    {
        private StreamHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            Native.qarmsg_stream_free(handle);
            return true;
        }
    }

    /// <summary>On .NET Framework under Windows, the package's build
    /// targets copy each architecture's qarmsg61c.dll into x64\ and x86\
    /// beside the program; this loads the one of the process's bitness
    /// before the first call, which then binds to it. Elsewhere the runtime
    /// finds the library itself.</summary>
    internal static class Loader
    {
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string path);

        private static readonly object Gate = new object();
        private static volatile bool loaded;

        /// <summary>Called by each class's static constructor before it
        /// makes a call.</summary>
        internal static void Load()
        {
            if (loaded)
                return;
            lock (Gate)
            {
                if (!loaded)
                    LoadOwn();
                loaded = true;
            }
        }

        private static void LoadOwn()
        {
            if (Environment.OSVersion.Platform != PlatformID.Win32NT)
                return;
            string dir = Path.GetDirectoryName(typeof(Loader).Assembly.Location);
            foreach (var baseDir in new[] { dir, AppDomain.CurrentDomain.BaseDirectory })
            {
                if (string.IsNullOrEmpty(baseDir))
                    continue;
                string path = Path.Combine(Path.Combine(baseDir, Environment.Is64BitProcess ? "x64" : "x86"),
                                           "qarmsg61c.dll");
                if (File.Exists(path) && LoadLibraryW(path) != IntPtr.Zero)
                    return;
            }
        }
    }
}
