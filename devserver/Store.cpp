#include "Store.h"

#include "UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvo::devserver {

namespace {

// Run on every open. IF NOT EXISTS makes it a no-op for tables that already exist, so a column
// added here never reaches an existing file. The REFERENCES on students.agent_id is enforced only
// because the constructor turns foreign_keys on. The index on (agent_id, id) serves the per-agent
// lookups and StudentPage's ORDER BY id.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS agents (
    id         INTEGER PRIMARY KEY,
    account    TEXT NOT NULL UNIQUE,
    password   TEXT NOT NULL,
    name       TEXT NOT NULL,
    idcardnum  TEXT NOT NULL DEFAULT '',
    quota      INTEGER NOT NULL DEFAULT 0,
    last_ip    TEXT,
    last_login INTEGER
);
CREATE TABLE IF NOT EXISTS students (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    agent_id      INTEGER NOT NULL REFERENCES agents(id),
    account       TEXT NOT NULL UNIQUE,
    name          TEXT NOT NULL,
    device_serial TEXT NOT NULL DEFAULT '',
    idcardnum     TEXT NOT NULL DEFAULT '',
    sex           TEXT NOT NULL DEFAULT '',
    nation        TEXT NOT NULL DEFAULT '',
    born          TEXT NOT NULL DEFAULT '',
    address       TEXT NOT NULL DEFAULT '',
    grantdept     TEXT NOT NULL DEFAULT '',
    life_begin    TEXT NOT NULL DEFAULT '',
    life_end      TEXT NOT NULL DEFAULT '',
    photo_path    TEXT NOT NULL DEFAULT '',
    photo         BLOB,
    verifycode    TEXT NOT NULL,
    regdate       INTEGER NOT NULL,
    duedate       INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS students_agent ON students(agent_id, id);
)sql";

// ReadStudent reads by position, so the order is fixed: id 0, agent_id 1, the texts 2 to 14,
// regdate 15, duedate 16 and photo 17. A change here needs the same change there.
constexpr const char* kStudentColumns =
    "id, agent_id, account, name, device_serial, idcardnum, sex, nation, born, address, "
    "grantdept, life_begin, life_end, photo_path, verifycode, regdate, duedate, photo";

} // namespace

// One prepared statement; finalised when it goes out of scope.
class Store::Statement {
public:
    // A length of -1 makes SQLite read the SQL up to its terminating NUL. A failed prepare throws
    // before the object exists, so the destructor never runs on it.
    Statement(sqlite3* db, const char* sql) : FDb(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(FStmt); }
    // The source is left holding a null statement, and finalising null does nothing, so only the
    // new owner finalises. Prepare returns by value and depends on this move.
    Statement(Statement&& other) noexcept
        : FDb(other.FDb), FStmt(std::exchange(other.FStmt, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound
    // string may be destroyed before Step or Run.
    Statement& Bind(int index, const std::string& text) {
        Check(sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int index, std::int64_t number) {
        Check(sqlite3_bind_int64(FStmt, index, number));
        return *this;
    }
    // A missing optional binds SQL NULL, which Blob reads back as nullopt. A present but empty
    // string binds a zero-length blob instead.
    Statement& BindBlob(int index, const std::optional<std::string>& bytes) {
        if (!bytes) {
            Check(sqlite3_bind_null(FStmt, index));
        } else {
            Check(
                sqlite3_bind_blob64(FStmt, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT));
        }
        return *this;
    }

    // True while there is a row to read.
    bool Step() {
        // SQLITE_ROW gives true and SQLITE_DONE gives false. Any other code throws, including busy
        // once the busy timeout has run out.
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw StoreError(std::string("step: ") + sqlite3_errmsg(FDb));
    }
    // Runs a statement that yields no rows; returns the SQLite result code
    // so that callers can tell a constraint violation.
    int Run() {
        const int rc = sqlite3_step(FStmt);
        // SQLITE_CONSTRAINT is the only failure passed back. AddAgent, AddStudent and
        // ChangeStudentAccount map it to a duplicate account; RecordLogin and DeleteStudent ignore
        // the returned code.
        if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT) {
            throw StoreError(std::string("step: ") + sqlite3_errmsg(FDb));
        }
        return rc;
    }

    std::int64_t Int(int column) const { return sqlite3_column_int64(FStmt, column); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(FStmt, column);
        // The byte count is read after sqlite3_column_text, so it counts the UTF-8 form. A NULL
        // column, such as an unset last_ip, yields an empty string.
        const int size = sqlite3_column_bytes(FStmt, column);
        return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
    }
    std::optional<std::string> Blob(int column) const {
        if (sqlite3_column_type(FStmt, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        // SQLite may return a null pointer for a zero-length blob. That case becomes an empty
        // string, which stays distinct from NULL's nullopt.
        const void* bytes = sqlite3_column_blob(FStmt, column);
        const int size = sqlite3_column_bytes(FStmt, column);
        return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
    }

private:
    // Called only for binds, hence the "bind:" prefix. Any code other than SQLITE_OK throws, for
    // example an index beyond the statement's parameters.
    void Check(int rc) const {
        if (rc != SQLITE_OK) {
            throw StoreError(std::string("bind: ") + sqlite3_errmsg(FDb));
        }
    }

    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

namespace {

// BEGIN IMMEDIATE ... COMMIT; rolled back unless Commit() was reached.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once. The reads that check uniqueness or quota and
    // the write that follows therefore see the same data, even if another connection uses the
    // file.
    explicit Transaction(sqlite3* db) : FDb(db) { Exec("BEGIN IMMEDIATE"); }
    // Runs on every early return and on every exception. The ROLLBACK's result is ignored so that
    // the destructor never throws.
    ~Transaction() {
        if (!FDone) {
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // FDone is set only after COMMIT succeeds. If COMMIT throws, the destructor still issues the
    // rollback.
    void Commit() {
        Exec("COMMIT");
        FDone = true;
    }

private:
    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError(std::string(sql) + ": " + message);
        }
    }

    sqlite3* FDb;
    bool FDone = false;
};

} // namespace

namespace {

// The database file made private to its owner before SQLite writes to it:
// created 0600, or narrowed to its owner's rights. SQLite gives its journal
// and WAL files the rights of the database file.
void MakePrivate(const std::string& path) {
    // ":memory:" and an empty path name no file on disk; an empty path gives SQLite a temporary
    // database. Either way there is no file to protect.
    if (path.empty() || path == ":memory:") {
        return;
    }
    // Creating the file here with mode 0600 means it never exists with wider rights. An existing
    // file is opened as it is. The descriptor closes when fd goes out of scope, before SQLite
    // opens the file itself.
    const tarvo::fd::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        throw StoreError("cannot open database " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // 077 tests the group and other bits. When any of them is set, only the owner's bits are kept,
    // so 0644 becomes 0600. A failed fstat or fchmod is not treated as an error.
    if (::fstat(fd.Get(), &info) == 0 && (info.st_mode & 077) != 0) {
        // Another user's file stays as it is when it may not be changed.
        (void)::fchmod(fd.Get(), info.st_mode & 0700);
    }
}

} // namespace

Store::Store(const std::string& path) {
    // Runs before sqlite3_open_v2, so the file already exists with owner-only rights when SQLite
    // first writes to it.
    MakePrivate(path);
    // FULLMUTEX serialises the connection inside SQLite. FLock adds serialisation of whole calls
    // on top of that.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &FDb, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, and that handle must be closed.
        // A null handle means allocation failed.
        std::string message = FDb ? sqlite3_errmsg(FDb) : "out of memory";
        sqlite3_close(FDb);
        FDb = nullptr;
        throw StoreError("cannot open database " + path + ": " + message);
    }
    // Waits up to 5000 milliseconds for a lock held by another connection before a statement fails
    // as busy.
    sqlite3_busy_timeout(FDb, 5000);
    // The connection is closed here because a constructor that throws gets no destructor call.
    // foreign_keys must be set on each connection. synchronous FULL syncs at every commit.
    try {
        Exec("PRAGMA foreign_keys = ON");
        Exec("PRAGMA synchronous = FULL");
        Exec(kSchema);
    } catch (...) {
        sqlite3_close(FDb);
        FDb = nullptr;
        throw;
    }
}

Store::~Store() {
    sqlite3_close(FDb);
}

// Takes no lock itself. Every caller of Prepare holds FLock.
Store::Statement Store::Prepare(const char* sql) {
    return Statement(FDb, sql);
}

// sqlite3_exec runs every statement in the text in turn, which is how kSchema's several CREATEs
// run in one call.
void Store::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError(message);
    }
}

// No lookup comes before the insert; the UNIQUE constraint on account is what detects a duplicate.
// The row id is read while FLock is still held, so no other insert through this store can come in
// between.
std::int64_t Store::AddAgent(const AgentRecord& agent) {
    std::lock_guard lock(FLock);
    auto insert = Prepare("INSERT INTO agents (account, password, name, idcardnum, quota) "
                          "VALUES (?, ?, ?, ?, ?)");
    insert.Bind(1, agent.Account)
        .Bind(2, agent.Password)
        .Bind(3, agent.Name)
        .Bind(4, agent.IdCardNum)
        .Bind(5, agent.Quota);
    if (insert.Run() == SQLITE_CONSTRAINT) {
        throw StoreError("an agent with the account " + agent.Account + " exists already");
    }
    return sqlite3_last_insert_rowid(FDb);
}

namespace {

// Reads the text columns from `first` on into `fields`, in order.
template <class Stmt>
void ReadTexts(const Stmt& row, int first, std::initializer_list<std::string*> fields) {
    // first++ moves one column per field. ReadTexts(row, 2, {&a, &b}) reads column 2 into a and
    // column 3 into b.
    for (std::string* field : fields) {
        *field = row.Text(first++);
    }
}

// Follows the agents SELECTs: id at 0, the four texts at 1 to 4, quota at 5.
template <class Stmt> AgentRecord ReadAgent(const Stmt& row) {
    AgentRecord agent;
    agent.Id = row.Int(0);
    ReadTexts(row, 1, {&agent.Account, &agent.Password, &agent.Name, &agent.IdCardNum});
    agent.Quota = row.Int(5);
    return agent;
}

// With withPhoto false, Photo stays nullopt even though column 17 is selected. StudentPage uses
// this so that list entries carry no photo bytes.
template <class Stmt> StudentRecord ReadStudent(const Stmt& row, bool withPhoto) {
    StudentRecord s;
    s.Id = row.Int(0);
    s.AgentId = row.Int(1);
    ReadTexts(row, 2,
              {&s.Account, &s.Name, &s.DeviceSerial, &s.IdCardNum, &s.Sex, &s.Nation, &s.Born,
               &s.Address, &s.GrantDept, &s.UserLifeBegin, &s.UserLifeEnd, &s.PhotoPath,
               &s.VerifyCode});
    s.RegDate = row.Int(15);
    s.DueDate = row.Int(16);
    if (withPhoto) {
        s.Photo = row.Blob(17);
    }
    return s;
}

} // namespace

// Compares bytes exactly with SQLite's default collation, so the account must match the trimmed
// text that AddAgent stored.
std::optional<AgentRecord> Store::FindAgent(const std::string& account) {
    std::lock_guard lock(FLock);
    auto query = Prepare(
        "SELECT id, account, password, name, idcardnum, quota FROM agents WHERE account = ?");
    query.Bind(1, account);
    if (!query.Step()) {
        return std::nullopt;
    }
    return ReadAgent(query);
}

std::optional<AgentRecord> Store::GetAgent(std::int64_t id) {
    std::lock_guard lock(FLock);
    auto query =
        Prepare("SELECT id, account, password, name, idcardnum, quota FROM agents WHERE id = ?");
    query.Bind(1, id);
    if (!query.Step()) {
        return std::nullopt;
    }
    return ReadAgent(query);
}

// An unknown agentId updates no row, and that is not reported.
void Store::RecordLogin(std::int64_t agentId, const std::string& ip, std::int64_t when) {
    std::lock_guard lock(FLock);
    auto update = Prepare("UPDATE agents SET last_ip = ?, last_login = ? WHERE id = ?");
    update.Bind(1, ip).Bind(2, when).Bind(3, agentId);
    update.Run();
}

std::int64_t Store::AgentCount() {
    std::lock_guard lock(FLock);
    auto query = Prepare("SELECT COUNT(*) FROM agents");
    // COUNT(*) always yields exactly one row, so Step's result is not needed.
    query.Step();
    return query.Int(0);
}

AddResult Store::AddStudent(StudentRecord& student) {
    std::lock_guard lock(FLock);
    // Every return before Commit ends in a rollback. The pre-check and the UNIQUE constraint both
    // lead to kDuplicateAccount.
    Transaction transaction(FDb);
    {
        auto taken = Prepare("SELECT 1 FROM students WHERE account = ?");
        taken.Bind(1, student.Account);
        if (taken.Step()) {
            return AddResult::kDuplicateAccount;
        }
    }
    {
        // ?1 is bound once and used twice. With quota 3 and 3 students, 3 >= 3 refuses a fourth. A
        // missing agent row gives a NULL quota, which Int reads as 0, so that agent can add no
        // students.
        auto count = Prepare("SELECT (SELECT COUNT(*) FROM students WHERE agent_id = ?1), "
                             "(SELECT quota FROM agents WHERE id = ?1)");
        count.Bind(1, student.AgentId);
        count.Step();
        if (count.Int(0) >= count.Int(1)) {
            return AddResult::kQuotaExhausted;
        }
    }
    auto insert = Prepare(
        "INSERT INTO students (agent_id, account, name, device_serial, idcardnum, sex, nation, "
        "born, address, grantdept, life_begin, life_end, photo_path, verifycode, regdate, "
        "duedate, photo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, student.AgentId)
        .Bind(2, student.Account)
        .Bind(3, student.Name)
        .Bind(4, student.DeviceSerial)
        .Bind(5, student.IdCardNum)
        .Bind(6, student.Sex)
        .Bind(7, student.Nation)
        .Bind(8, student.Born)
        .Bind(9, student.Address)
        .Bind(10, student.GrantDept)
        .Bind(11, student.UserLifeBegin)
        .Bind(12, student.UserLifeEnd)
        .Bind(13, student.PhotoPath)
        .Bind(14, student.VerifyCode)
        .Bind(15, student.RegDate)
        .Bind(16, student.DueDate)
        .BindBlob(17, student.Photo);
    if (insert.Run() == SQLITE_CONSTRAINT) {
        return AddResult::kDuplicateAccount;
    }
    // Read before Commit, while FLock keeps every other insert through this store out.
    student.Id = sqlite3_last_insert_rowid(FDb);
    transaction.Commit();
    return AddResult::kAdded;
}

// A student that belongs to another agent gives kNotFound, exactly like a missing one. Setting the
// account a student already has succeeds, because the duplicate check excludes the student's own
// id.
ModifyResult Store::ChangeStudentAccount(std::int64_t agentId, std::int64_t studentId,
                                         const std::string& account) {
    std::lock_guard lock(FLock);
    Transaction transaction(FDb);
    {
        auto mine = Prepare("SELECT 1 FROM students WHERE id = ? AND agent_id = ?");
        mine.Bind(1, studentId).Bind(2, agentId);
        if (!mine.Step()) {
            return ModifyResult::kNotFound;
        }
    }
    {
        auto taken = Prepare("SELECT 1 FROM students WHERE account = ? AND id <> ?");
        taken.Bind(1, account).Bind(2, studentId);
        if (taken.Step()) {
            return ModifyResult::kDuplicateAccount;
        }
    }
    auto update = Prepare("UPDATE students SET account = ? WHERE id = ? AND agent_id = ?");
    update.Bind(1, account).Bind(2, studentId).Bind(3, agentId);
    if (update.Run() == SQLITE_CONSTRAINT) {
        return ModifyResult::kDuplicateAccount;
    }
    transaction.Commit();
    return ModifyResult::kChanged;
}

bool Store::DeleteStudent(std::int64_t agentId, std::int64_t studentId) {
    std::lock_guard lock(FLock);
    auto remove = Prepare("DELETE FROM students WHERE id = ? AND agent_id = ?");
    remove.Bind(1, studentId).Bind(2, agentId);
    remove.Run();
    // id is the primary key, so at most one row can match. 1 means the student was removed; 0
    // means it was missing or belongs to another agent.
    return sqlite3_changes(FDb) == 1;
}

// The agent_id condition keeps an agent from reading another agent's student. The photo bytes are
// included here.
std::optional<StudentRecord> Store::GetStudent(std::int64_t agentId, std::int64_t studentId) {
    std::lock_guard lock(FLock);
    const std::string sql =
        std::string("SELECT ") + kStudentColumns + " FROM students WHERE id = ? AND agent_id = ?";
    auto query = Prepare(sql.c_str());
    query.Bind(1, studentId).Bind(2, agentId);
    if (!query.Step()) {
        return std::nullopt;
    }
    return ReadStudent(query, true);
}

std::int64_t Store::StudentCount(std::int64_t agentId) {
    std::lock_guard lock(FLock);
    auto query = Prepare("SELECT COUNT(*) FROM students WHERE agent_id = ?");
    query.Bind(1, agentId);
    query.Step();
    return query.Int(0);
}

std::vector<StudentRecord> Store::StudentPage(const StudentPageQuery& q) {
    std::lock_guard lock(FLock);
    // instr() rather than LIKE: the search text is matched literally, so
    // '%' and '_' in it are plain characters.
    const std::string sql =
        std::string("SELECT ") + kStudentColumns +
        " FROM students WHERE agent_id = ?1 AND (?2 = 0 OR (?2 = 1 AND instr(account, ?3) > 0)"
        " OR (?2 = 2 AND instr(name, ?3) > 0)) ORDER BY id DESC LIMIT ?4 OFFSET ?5";
    auto query = Prepare(sql.c_str());
    // 0 lists all of the agent's students, 1 searches account and 2 searches name. An empty Value
    // forces 0, so an empty search lists everything.
    std::int64_t field = 0;
    if (!q.Value.empty()) {
        field = q.Field == FindField::kAccount ? 1 : q.Field == FindField::kName ? 2 : 0;
    }
    query.Bind(1, q.AgentId)
        .Bind(2, field)
        .Bind(3, q.Value)
        .Bind(4, q.PageSize)
        .Bind(5, (q.Page - 1) * q.PageSize);
    std::vector<StudentRecord> rows;
    while (query.Step()) {
        rows.push_back(ReadStudent(query, false));
    }
    return rows;
}

} // namespace tarvo::devserver
