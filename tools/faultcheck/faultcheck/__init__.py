"""The fault check: every fault of the plug-in's sources and build must make a
named test fail, crash or hang against each DLL it changes. The README lists
the modules, one a stage."""
