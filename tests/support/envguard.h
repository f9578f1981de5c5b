#pragma once
// Sets or clears an environment variable for the life of the guard, then puts
// back what was there before.

#include <QByteArray>
#include <QtGlobal>

class EnvGuard {
public:
    // value null: the variable is removed; otherwise it is set (possibly empty).
    EnvGuard(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value)
            qputenv(name, QByteArray(value));
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};
