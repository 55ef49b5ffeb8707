using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Text;

namespace QarMsg61
{
    /// <summary>A field of a kind: its number in the C interface, its name
    /// as the tool's JSON names it, and whether it is a list.</summary>
    internal sealed class FieldInfo
    {
        internal readonly int Native;
        internal readonly string Name;
        internal readonly bool IsList;

        internal FieldInfo(int native, string name, bool isList)
        {
            Native = native;
            Name = name;
            IsList = isList;
        }
    }

    /// <summary>A kind as the list gives it.</summary>
    internal sealed class KindInfo
    {
        internal readonly int Code;
        internal readonly string Tag;
        internal readonly string Name;
        internal readonly string ClassName;
        internal readonly FieldInfo[] Fields;

        internal KindInfo(int code, string tag, string name, string className, FieldInfo[] fields)
        {
            Code = code;
            Tag = tag;
            Name = name;
            ClassName = className;
            Fields = fields;
        }
    }

    /// <summary>A message record of any kind: compared by kind and payload
    /// bytes. Each kind is a sealed class of its own.</summary>
    public abstract partial class Message : IEquatable<Message>
    {
        private static readonly byte[][] NoItems = new byte[0][];

        private readonly KindInfo info;
        // each field's items, in text order: one for a text, any for a list
        private readonly byte[][][] fields;
        private ReadOnlyCollection<byte[]>[] lists;

        internal Message(KindInfo info, byte[][][] fields)
        {
            this.info = info;
            this.fields = fields;
        }

        internal KindInfo Info { get { return info; } }
        internal byte[][][] Fields { get { return fields; } }

        /// <summary>The type code, 100 for a broadcast.</summary>
        public int Code { get { return info.Code; } }

        /// <summary>The tag of the kind, "bcst" for a broadcast.</summary>
        public string Kind { get { return info.Tag; } }

        internal byte[] Text(int field)
        {
            return fields[field][0];
        }

        internal IReadOnlyList<byte[]> List(int field)
        {
            var made = lists;
            if (made == null)
                lists = made = new ReadOnlyCollection<byte[]>[fields.Length];
            if (made[field] == null)
                made[field] = new ReadOnlyCollection<byte[]>(fields[field]);
            return made[field];
        }

        internal static byte[][] CopyText(byte[] text, string name)
        {
            if (text == null)
                throw new ArgumentNullException(name);
            return new[] { (byte[])text.Clone() };
        }

        internal static byte[][] CopyList(IEnumerable<byte[]> items, string name)
        {
            if (items == null)
                throw new ArgumentNullException(name);
            var copied = new List<byte[]>();
            foreach (var item in items)
            {
                if (item == null)
                    throw new ArgumentNullException(name, "a " + name + " item is null");
                copied.Add((byte[])item.Clone());
            }
            return copied.Count == 0 ? NoItems : copied.ToArray();
        }

        public bool Equals(Message other)
        {
            if (ReferenceEquals(this, other))
                return true;
            if (ReferenceEquals(other, null) || other.info != info)
                return false;
            for (int f = 0; f < fields.Length; ++f)
            {
                byte[][] a = fields[f], b = other.fields[f];
                if (a.Length != b.Length)
                    return false;
                for (int i = 0; i < a.Length; ++i)
                    if (!SameBytes(a[i], b[i]))
                        return false;
            }
            return true;
        }

        public override bool Equals(object obj)
        {
            return Equals(obj as Message);
        }

        public override int GetHashCode()
        {
            // FNV-1a over the code and every item with its length
            unchecked
            {
                uint h = 2166136261;
                h = (h ^ (uint)info.Code) * 16777619;
                foreach (var items in fields)
                {
                    h = (h ^ (uint)items.Length) * 16777619;
                    foreach (var item in items)
                    {
                        h = (h ^ (uint)item.Length) * 16777619;
                        foreach (byte b in item)
                            h = (h ^ b) * 16777619;
                    }
                }
                return (int)h;
            }
        }

        public static bool operator ==(Message a, Message b)
        {
            return ReferenceEquals(a, null) ? ReferenceEquals(b, null) : a.Equals(b);
        }

        public static bool operator !=(Message a, Message b)
        {
            return !(a == b);
        }

        /// <summary>As C# would write it: <c>BroadcastMessage { Data = "hello" }</c>,
        /// bytes outside printable ASCII as <c>\xNN</c>.</summary>
        public override string ToString()
        {
            var s = new StringBuilder(info.ClassName).Append(" {");
            for (int f = 0; f < fields.Length; ++f)
            {
                var field = info.Fields[f];
                s.Append(f == 0 ? " " : ", ").Append(char.ToUpperInvariant(field.Name[0]))
                    .Append(field.Name, 1, field.Name.Length - 1).Append(" = ");
                if (field.IsList)
                {
                    s.Append('[');
                    for (int i = 0; i < fields[f].Length; ++i)
                        Quote(s.Append(i == 0 ? "" : ", "), fields[f][i]);
                    s.Append(']');
                }
                else
                {
                    Quote(s, fields[f][0]);
                }
            }
            return s.Append(fields.Length == 0 ? "}" : " }").ToString();
        }

        private static void Quote(StringBuilder s, byte[] bytes)
        {
            const string hex = "0123456789abcdef";
            s.Append('"');
            foreach (byte b in bytes)
            {
                if (b == '"' || b == '\\')
                    s.Append('\\').Append((char)b);
                else if (b >= 0x20 && b < 0x7f)
                    s.Append((char)b);
                else
                    s.Append("\\x").Append(hex[b >> 4]).Append(hex[b & 15]);
            }
            s.Append('"');
        }

        internal static bool SameBytes(byte[] a, byte[] b)
        {
            if (a.Length != b.Length)
                return false;
            for (int i = 0; i < a.Length; ++i)
                if (a[i] != b[i])
                    return false;
            return true;
        }
    }
}
