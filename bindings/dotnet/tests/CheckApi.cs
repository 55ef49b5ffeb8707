// Holds an assembly to an API: every type from outside it that it names
// (its TypeRef table) is one that the reference assembly names too, such
// as .NET Standard 2.0's netstandard.dll, whose types the assembly may use
// wherever that standard runs.
//   mono CheckApi.exe ASSEMBLY REFERENCE
using System;
using System.Collections.Generic;
using System.Reflection;

static class CheckApi
{
    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: CheckApi.exe ASSEMBLY REFERENCE");
            return 2;
        }
        Module module = Assembly.LoadFrom(args[0]).ManifestModule;
        Assembly reference = Assembly.ReflectionOnlyLoadFrom(args[1]);
        var missing = new List<string>();
        int named = 0;
        for (int row = 1; ; ++row)
        {
            Type t;
            try
            {
                t = module.ResolveType(0x01000000 | row);
            }
            catch (ArgumentOutOfRangeException)
            {
                break;
            }
            ++named;
            if (reference.GetType(t.FullName) == null)
                missing.Add(t.FullName);
        }
        foreach (string name in missing)
            Console.WriteLine(args[0] + " uses " + name + ", which " + reference.GetName().Name + " " +
                              reference.GetName().Version + " lacks");
        Console.WriteLine(named + " types named, " + missing.Count + " outside " + reference.GetName().Name);
        return missing.Count == 0 && named > 0 ? 0 : 1;
    }
}
