// The writer thread beside a loop pinned to a CPU: on every CPU the process
// may use but the loop's, so that the loop, at its priority, never takes the
// writer's only processor from it.
#ifndef VELQO_TOOLS_WRITER_PLACEMENT_H
#define VELQO_TOOLS_WRITER_PLACEMENT_H

namespace vt {

// Before the run: false when `cpu` is the only CPU the process may use (or
// where the system cannot say, true).
bool otherCpuThan(int cpu);

// On the calling thread: its CPUs become the process's less `cpu`. Where the
// system has no affinity, nothing.
void keepOffCpu(int cpu);

} // namespace vt

#endif
