/*
 * Puts the concrete product controller, board controller and piezo stage behind the narrow
 * interfaces that manual control and calibration call. MakeManualControlDevices looks up each type
 * in the collection and builds an adapter for every one it finds. A call then runs from the
 * interface pointer through the adapter to the device, and the device's result comes back
 * unchanged. The adapters hold references and own no device, so the devices must outlive them.
 */
#include "engines/compression/ManualControlDevices.h"

#include "devices/gen2/CQuellometer.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

class ProductAdapter final : public ProductAxisControl {
public:
    explicit ProductAdapter(CQuellometer& device) : m_device(device) {}
    void StartAxisJog(int axis, int speed, uint8_t direction) override
    {
        m_device.StartAxisJog(axis, speed, direction);
    }
    int ExpireAxisEnable(int axis) override { return m_device.ExpireAxisEnable(axis); }
    int JogAtSpeed(int channel, uint8_t direction, float speed) override
    {
        return m_device.JogAtSpeed(channel, direction, speed);
    }
    int StopJogging(int channel) override { return m_device.StopJogging(channel); }
    int ScaleAxisGain(int channel, uint8_t direction, float factor) override
    {
        return m_device.ScaleAxisGain(channel, direction, factor);
    }
    int SetAxisEepromFlag(int channel) override { return m_device.SetAxisEepromFlag(channel); }

private:
    CQuellometer& m_device;
};

class BoardAdapter final : public BoardAxisControl {
public:
    explicit BoardAdapter(CTolvexController& device) : m_device(device) {}
    int StartJog(int axis, int speed, bool negative) override
    {
        return m_device.StartJog(axis, speed, negative);
    }
    int StopJog(int axis) override { return m_device.StopJog(axis); }
    int ReadAxisStatus(int axis) override { return m_device.ReadAxisStatus(axis); }
    int DisableIdleAxes() override { return m_device.DisableIdleAxes(); }
    double ReadPosition(int axis) override { return m_device.ReadPosition(axis); }
    int MoveBetweenPresets(int fromRow, int toRow) override
    {
        return m_device.MoveBetweenPresets(fromRow, toRow);
    }
    int ExerciseAxes() override { return m_device.ExerciseAxes(); }
    int UploadPiezoCalibration(const TolvexPiezoCalibration& table) override
    {
        // The worker is the only user of the board's tables while it runs its tick.
        m_device.PiezoCalibration() = table;
        // The upload takes no table of its own, so the assignment above must come first. The new
        // table stays in the device object whatever result the upload returns.
        return m_device.UploadPiezoCalibration();
    }

private:
    CTolvexController& m_device;
};

class PiezoAdapter final : public PiezoStageControl {
public:
    explicit PiezoAdapter(PiezoXYZ& device) : m_device(device) {}
    int MotorJog(int channel, int speed, bool negative) override
    {
        return m_device.MotorJog(channel, speed, negative);
    }
    int MotorStopJog(int channel) override { return m_device.MotorStopJog(channel); }
    int SetJogStepAmplitude(int channel, int level) override
    {
        return m_device.SetJogStepAmplitude(channel, level);
    }
    int SetChannel(int channel) override { return m_device.SetChannel(channel); }
    int SetStepAmplitude(int amplitude) override { return m_device.SetStepAmplitude(amplitude); }
    double RelativeMoveAndWait(int channel, double distanceUm, int slot) override
    {
        return m_device.RelativeMoveAndWait(channel, distanceUm, slot);
    }
    // Returns copies, so editing them changes nothing on the stage. CalibratePiezo rescales its
    // copy and hands it back through the two step-size setters after each move.
    PiezoTables Tables() override
    {
        PiezoTables tables;
        // This is where directions get their meaning: positive is up on channel 3 and left on
        // channel 1. A move of +1000 um on channel 1 therefore calibrates the left table, and one
        // of -1000 um the right.
        tables.up = m_device.Channel3PositiveSteps();
        tables.down = m_device.Channel3NegativeSteps();
        tables.left = m_device.Channel1PositiveSteps();
        tables.right = m_device.Channel1NegativeSteps();
        tables.upAmplitudes = m_device.Channel3PositiveAmplitudes();
        tables.downAmplitudes = m_device.Channel3NegativeAmplitudes();
        tables.leftAmplitudes = m_device.Channel1PositiveAmplitudes();
        tables.rightAmplitudes = m_device.Channel1NegativeAmplitudes();
        return tables;
    }
    bool SetChannel3StepSizes(const piezo::StepTable& up, const piezo::StepTable& down) override
    {
        // Both tables have the same type, so swapped arguments would compile unnoticed; the
        // positive direction goes first here and for channel 1.
        return m_device.SetChannel3StepSizes(up, down);
    }
    bool SetChannel1StepSizes(const piezo::StepTable& left,
                              const piezo::StepTable& right) override
    {
        return m_device.SetChannel1StepSizes(left, right);
    }
    void SetSecondTable(bool present) override { m_device.SetSecondTable(present); }

private:
    PiezoXYZ& m_device;
};

class DeviceAdapters final : public ManualControlDevices {
public:
    // These own the adapters, while the inherited plain pointers refer to the same objects. Both
    // go together when the set is deleted through its base, whose destructor is virtual.
    std::unique_ptr<ProductAdapter> productAdapter;
    std::unique_ptr<BoardAdapter> boardAdapter;
    std::unique_ptr<PiezoAdapter> piezoAdapter;
};

template <class T>
T* FirstOfType(Collection& collection, int type)
{
    // Only the first device of the type is considered. The cast also gives null when a device
    // carries the type number but is of another class, so the caller treats it as absent.
    const int id = collection.FindDeviceByType(type, false);
    return id != Collection::kNone ? dynamic_cast<T*>(collection.GetDevice(id)) : nullptr;
}

}  // namespace

std::unique_ptr<ManualControlDevices> MakeManualControlDevices(Collection& collection)
{
    auto adapters = std::make_unique<DeviceAdapters>();
    // The three searches are independent, so an installation with a board and a piezo stage gets
    // both. A device that is not found leaves its interface pointer null, which users must test as
    // CalibratePiezo does.
    if (auto* product = FirstOfType<CQuellometer>(collection, DeviceTypes::Quellometer)) {
        adapters->productAdapter = std::make_unique<ProductAdapter>(*product);
        adapters->product = adapters->productAdapter.get();
    }
    if (auto* board = FirstOfType<CTolvexController>(collection, DeviceTypes::TolvexController)) {
        adapters->boardAdapter = std::make_unique<BoardAdapter>(*board);
        adapters->board = adapters->boardAdapter.get();
    }
    if (auto* stage = FirstOfType<PiezoXYZ>(collection, DeviceTypes::PiezoXYZ)) {
        adapters->piezoAdapter = std::make_unique<PiezoAdapter>(*stage);
        adapters->piezo = adapters->piezoAdapter.get();
    }
    return adapters;
}

TolvexPiezoCalibration BoardTableOf(const PiezoTables& tables)
{
    // Only the step sizes are carried over; the amplitude tables are left out. The order matters,
    // since all four groups take the same kind of table.
    TolvexPiezoCalibration board;
    board.a = tables.up;
    board.b = tables.down;
    board.c = tables.left;
    board.d = tables.right;
    return board;
}

}  // namespace qm
