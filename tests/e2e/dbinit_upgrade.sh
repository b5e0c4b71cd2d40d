#!/usr/bin/env bash
# The database tool's --upgrade on the files a desk may hold: a current file (nothing to do), a
# file of the program's earlier versions (SQLCipher 3, made here by Debian's SQLCipher 3 shell),
# which is converted with its rows and a backup, and a file newer than the tool, which is refused
# and left as it was; the key commands refused while the program runs.
set -euo pipefail
dist=$1
sql=$2 # runs statements on a database of the current format (tessaro-sql)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/oldfile.sh"
key="PRAGMA key='AdosRrhsbmFk';" # the fixed key of the program's earlier versions
export XDG_CONFIG_HOME="$work/config"  # the keys of the files made here
mkdir -m 700 "$work/run"; export XDG_RUNTIME_DIR="$work/run" # the program's single-instance lock
dir="$work/程序 目录"
db="$dir/database/AdosRrhsbmFk.db"

"$dist/tessaro-dbinit" "$dir" >/dev/null
"$dist/tessaro-dbinit" "$dir" >/dev/null 2>&1 && fail "an existing file was replaced without --force"
out=$("$dist/tessaro-dbinit" --upgrade "$dir")
[[ $out =~ ^"schema version "[0-9]+", nothing to upgrade"$ ]] || fail "current file: $out"
echo "ok: a current file is left as it is"

# Its key: a recovery code brings a lost key file back; --rekey gives a new code.
code=$("$dist/tessaro-dbinit" --show-recovery-key "$dir")
[[ $code =~ ^([0-9A-F]{4}-){15}[0-9A-F]{4}$ ]] || fail "recovery code: $code"
rm -f "$XDG_CONFIG_HOME"/tessaro/keys/*.key
"$sql" "$db" "select count(*) from nation_mes;" >/dev/null 2>&1 && fail "the file opened without its key"
echo "0000${code:4}" | "$dist/tessaro-dbinit" --recover "$dir" >/dev/null 2>&1 && fail "a wrong code was taken"
out=$(echo "$code" | "$dist/tessaro-dbinit" --recover "$dir") || fail "the code did not bring the key back"
[[ $out == *" of $db is written again" ]] || fail "--recover does not name the file: $out"
"$sql" "$db" "select count(*) from nation_mes;" >/dev/null || fail "the recovered key does not open the file"
cp "$db" "$db.bak-copy" # a backup copy: it shares the file's key file
out=$("$dist/tessaro-dbinit" --rekey "$dir")
new=$(tail -n 1 <<<"$out")
[[ $new != "$code" && $("$dist/tessaro-dbinit" --show-recovery-key "$dir") == "$new" ]] || fail "rekey: $new"
"$sql" "$db" "select count(*) from nation_mes;" >/dev/null || fail "the new key does not open the file"
[[ $out == *"backup $db.bak-copy has the new key too"* ]] || fail "the backup copy was not rekeyed: $out"
"$sql" "$db.bak-copy" "select count(*) from nation_mes;" >/dev/null || fail "the backup copy does not open after the rekey"
rm -f "$db.bak-copy"
echo "ok: a lost key comes back from its recovery code; a new key has a new code"

# While the program runs (its single-instance lock held), the commands that change the key, the
# schema, the central link or the operators are refused and change nothing.
mkdir -p -m 700 "$XDG_RUNTIME_DIR/tessaro-$(id -u)"
lockfile="$XDG_RUNTIME_DIR/tessaro-$(id -u)/vekIDcard.lock"
( exec 9>"$lockfile"; flock 9; exec sleep 60 ) & holder=$!
for ((i = 0; i < 50; i++)); do flock -n "$lockfile" true 2>/dev/null || break; sleep 0.1; done
keyfile=$(ls "$XDG_CONFIG_HOME"/tessaro/keys/*.key)
before=$(md5sum <"$keyfile")
for cmd in "--rekey" "--recover" "--upgrade" "--central-reset"; do
  out=$(echo "$new" | "$dist/tessaro-dbinit" $cmd "$dir" 2>&1) && fail "$cmd ran beside the program"
  [[ $out == *"程序正在运行，请先退出"* ]] || fail "$cmd: $out"
done
out=$(echo "secret-pass" | "$dist/tessaro-dbinit" --add-operator 赵六 "$dir" 2>&1) && fail "--add-operator ran beside the program"
[ "$(md5sum <"$keyfile")" = "$before" ] || fail "the key file changed while the program ran"
[ "$("$dist/tessaro-dbinit" --show-recovery-key "$dir")" = "$new" ] || fail "the key changed while the program ran"
kill "$holder"; wait "$holder" 2>/dev/null || true
echo "ok: the key commands wait until the program has ended"

# Operators and the audit's chain: an operator added is audited; the trail is whole until an
# entry's bytes are changed behind the database's guards, and then the tool says where.
echo "short" | "$dist/tessaro-dbinit" --add-operator 王五 "$dir" >/dev/null 2>&1 && fail "a short password was taken"
echo "secret-pass" | "$dist/tessaro-dbinit" --add-operator 李管理 --admin "$dir" >/dev/null || fail "add-operator"
[[ $("$sql" "$db" "select role from operators where name='李管理';") == 1 ]] || fail "the 管理员 was not stored"
out=$("$dist/tessaro-dbinit" --verify-audit "$dir") || fail "verify-audit on a whole trail: $out"
[[ $out == "审计记录完整 (6)" ]] || fail "verify-audit: $out"
keys=$("$sql" "$db" "select group_concat(detail, ',') from (select detail from auditlog where action='数据库密钥' order by id);")
[ "$keys" = "显示恢复码,以恢复码写回密钥文件,更换密钥,显示恢复码,显示恢复码" ] || fail "the key's audit: $keys"
"$sql" "$db" "drop trigger auditlog_no_update; update auditlog set detail='设置管理员：别人';" >/dev/null ||
  fail "the test's own change"
out=$("$dist/tessaro-dbinit" --verify-audit "$dir") && fail "a changed entry was taken as whole: $out"
[[ $out == "审计记录在第 1 条（"*"数据库密钥）处断开 (6)" ]] || fail "verify-audit after the change: $out"
echo "ok: operators are added; the audit's chain tells where an entry was changed"

old_database "$dist/tessaro-dbinit" "$sql" "$db"
"$sql" "$db" "select count(*) from sqlite_master;" >/dev/null 2>&1 && fail "the SQLCipher 3 file opens without converting"
out=$("$dist/tessaro-dbinit" --upgrade "$dir")
[[ $out == *"converted from the SQLCipher 3 format"* && $out == *"backup: $db.bak-sqlcipher3"* &&
  $out == *"backup: $db.bak-1"* ]] ||
  fail "old file: $out"
rows="select name||blackflag from idcardinfo; select idcardno||' '||readtime from idcardwater; select Name from blackIdcardInfo;"
expected=$'张伟否\n110101198503120017 2023-11-02 08:15:00\n王建国'
[[ $("$sql" "$db" "$rows") == "$expected" ]] || fail "rows after converting"
[[ $(sqlcipher "$db.bak-sqlcipher3" "$key $rows" 2>&1) != *"$expected"* ]] || fail "the backup still opens with the fixed key"
"$sql" "$db" "$key select count(*) from sqlite_master;" >/dev/null 2>&1 && fail "the file still opens with the fixed key"
echo "ok: a SQLCipher 3 file is converted with its rows and a backup"

"$sql" "$db" "PRAGMA user_version = 99;" >/dev/null
cp "$db" "$work/before"
out=$("$dist/tessaro-dbinit" --upgrade "$dir" 2>&1) && fail "a newer file was taken: $out"
[[ $out == *"数据库文件的版本比本程序新"* ]] || fail "newer file: $out"
cmp -s "$db" "$work/before" || fail "the newer file was changed"
[[ $(ls "$dir/database") == $'AdosRrhsbmFk.db\nAdosRrhsbmFk.db.bak-1\nAdosRrhsbmFk.db.bak-sqlcipher3' ]] || fail "files beside: $(ls "$dir/database")"
echo "ok: a newer file is refused and left as it was"
echo "dbinit upgrade: 5 passed, 0 failed"
