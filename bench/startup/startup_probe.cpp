// Preloaded into a Qt program by bench/startup.sh: at the first paint of a main window it
// writes the wall-clock time, the resident memory and the number of loaded shared objects to
// the file named by QM_STARTUP_PROBE_OUT, and ends the process.
#include <link.h>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int SharedObjects()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                ++*static_cast<int*>(data);
            }
            return 0;
        },
        &count);
    return count;
}

class FirstWindowProbe : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_done && event->type() == QEvent::Paint && qobject_cast<QMainWindow*>(watched)) {
            m_done = true;
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
            if (const char* path = std::getenv("QM_STARTUP_PROBE_OUT")) {
                if (FILE* out = std::fopen(path, "w")) {
                    std::fprintf(out, "%lld %ld %d\n", ns, ResidentKb(), SharedObjects());
                    std::fclose(out);
                }
            }
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return false;
    }

private:
    bool m_done = false;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(
        new FirstWindowProbe(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
